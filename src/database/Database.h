// The stream database: what the encoder knows about the streams it looks for.
//
// The directory `DatabaseDirectoryName` beside the executable holds one file
// per known stream, laid out as DatabaseFile.h says.  Every file below the
// directory whose full path contains `DatabaseFileMark` is a `.zlm` file;
// every other one whose name ends in `ZlxFileSuffix` is a `.zlx` file.  Both
// kinds are one list: entries of each directory are taken in byte order of
// their names, a directory's files before its subdirectories, depth first, so
// the database order (which decides ties between equal signatures) is the
// same on every file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"

namespace zeridez {

inline constexpr const char* DatabaseDirectoryName = "zelk_data";
inline constexpr const char* DatabaseFileMark = ".zlm";
inline constexpr const char* ZlxFileSuffix = ".zlx";
// The lock file of `zeridez-db add` (DatabaseLock.h), at the top of the
// directory.  Its name has no `DatabaseFileMark` and does not end in
// `ZlxFileSuffix`; where the directory's own path holds the mark, which makes
// every file below it a `.zlm` file, the listing leaves it out by name.
inline constexpr const char* DatabaseLockName = ".zeridez-db.lock";

// The kind of the database file at Path, or none for a path that is not one.
std::optional<EDatabaseKind> DatabaseFileKind(const std::string& Path);

// One database file in memory.  A file too short for one chunk record after
// its signature has none: it stays in the database, so indices keep following
// the file list, but it is never found.  A `.zlx` file that is skipped stands
// the same way, as a default stream: no chunks, Kind `Zlm`, no flags.
struct TDatabaseStream {
    uint8_t Signature[SignatureSize] = {};
    std::vector<TChunkRecord> Chunks;
    // `Zlx` only for a `.zlx` file that loaded: its chunk types are read as
    // settings, and a container made with it begins with the marker.
    EDatabaseKind Kind = EDatabaseKind::Zlm;
    uint32_t Flags = 0;  // of a `.zlx` file (ZlxRepeat); none for a `.zlm` file
};

using TDatabase = std::vector<TDatabaseStream>;

// Whether Database holds a `.zlx` file that loaded: then the encoder begins
// its container with the extension marker, and only then.
bool HoldsZlxFile(const TDatabase& Database);

// Full paths of the database files below Directory, in database order (the
// lock file at its top never among them).  No
// directory, or none that can be listed, gives an empty list; a subdirectory
// that cannot be listed contributes nothing.  Every entry that is not a
// directory counts as a file, symbolic links included, also dangling ones (so
// that opening them fails loudly).  A symbolic link to a directory is not
// entered: the walk goes only into real subdirectories, so it ends on every
// tree, loops of links included.
std::vector<std::string> ListDatabaseFiles(const std::string& Directory);

// Reads every database file below Directory.  A file that cannot be opened
// raises "Unable to open file "<path>"", and so does one that is not a regular
// file (a FIFO or a device would block or never end); a `.zlm` file shorter
// than the signature raises "Stream read error".  A `.zlx` file that
// `ReadZlxHeader` faults is skipped without a word: a newer version's file
// must not stop this one's encoder.
TDatabase LoadDatabase(const std::string& Directory);

}  // namespace zeridez
