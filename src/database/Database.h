// The stream database: what the encoder knows about the streams it looks for.
//
// The directory `DatabaseDirectoryName` beside the executable holds one file
// per known stream: the `SignatureSize` bytes with which the stream begins (its
// signature), then chunk records of `ChunkRecordSize` bytes each (start offset
// from the stream's first byte, unpacked size, packed size, all 32-bit
// little-endian, and a chunk type byte); a shorter tail is ignored.  Every file
// below the directory whose full path contains `DatabaseFileMark` is one
// database stream.  Entries of each directory are taken in byte order of their
// names, a directory's files before its subdirectories, depth first, so the
// database order (which decides ties between equal signatures) is the same on
// every file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeridez {

constexpr int32_t SignatureSize = 512;
constexpr int32_t ChunkRecordSize = 13;
inline constexpr const char* DatabaseDirectoryName = "zelk_data";
inline constexpr const char* DatabaseFileMark = ".zlm";

// Packed as in the file, so its int fields may be unaligned: copy a field
// into a plain int32_t before binding a reference or a pointer to it (gtest's
// EXPECT_EQ binds references).
#pragma pack(push, 1)
struct TStreamInfo {
    int32_t StartOffset;
    int32_t UnpackedSize;
    int32_t PackedSize;
    uint8_t ChunkType;
};
#pragma pack(pop)
static_assert(sizeof(TStreamInfo) == ChunkRecordSize);

// One database file in memory, with the scan's state of it.
//
// A file too short for one chunk record after its signature has none: it
// stays in the array, so indices keep following the file list, but its
// `Chunks` is empty and the scan skips it, as it skips a `Matched` one; such
// a stream is never matched and so never followed.
struct TScanData {
    bool Matched = false;     // found in the input; never cleared
    bool Finished = false;    // the walk has passed the last chunk record
    int64_t StreamStart = 0;  // absolute input offset of the signature
    int32_t ChunkIndex = 0;   // next chunk to walk
    uint8_t Signature[SignatureSize] = {};
    std::vector<TStreamInfo> Chunks;
};

using TDatabase = std::vector<TScanData>;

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
