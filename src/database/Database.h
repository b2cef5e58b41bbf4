// The stream database: what the encoder knows about the streams it looks for.
//
// The directory `DatabaseDirectoryName` beside the executable holds one file
// per known stream, laid out as DatabaseFile.h says.  Every file below the
// directory whose full path contains `DatabaseFileMark` is one database
// stream.  Entries of each directory are taken in byte order of their
// names, a directory's files before its subdirectories, depth first, so the
// database order (which decides ties between equal signatures) is the same on
// every file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"

namespace zeridez {

inline constexpr const char* DatabaseDirectoryName = "zelk_data";
inline constexpr const char* DatabaseFileMark = ".zlm";

// One database file in memory.  A file too short for one chunk record after
// its signature has none: it stays in the database, so indices keep following
// the file list, but it is never found.
struct TDatabaseStream {
    uint8_t Signature[SignatureSize] = {};
    std::vector<TChunkRecord> Chunks;
};

using TDatabase = std::vector<TDatabaseStream>;

// Full paths of the database files below Directory, in database order.  No
// directory, or none that can be listed, gives an empty list; a subdirectory
// that cannot be listed contributes nothing.  Every entry that is not a
// directory counts as a file, symbolic links included, also dangling ones (so
// that opening them fails loudly).  A symbolic link to a directory is not
// entered: the walk goes only into real subdirectories, so it ends on every
// tree, loops of links included.
std::vector<std::string> ListDatabaseFiles(const std::string& Directory);

// Reads every database file below Directory.  A file that cannot be opened
// raises "Unable to open file "<path>"", and so does one that is not a regular
// file (a FIFO or a device would block or never end); one shorter than the
// signature raises "Stream read error".
TDatabase LoadDatabase(const std::string& Directory);

}  // namespace zeridez
