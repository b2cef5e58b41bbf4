// The bytes of one database file, of either kind.
//
// A `.zlm` file: the `SignatureSize` bytes with which its stream begins (the
// signature), then chunk records of `ChunkRecordSize` bytes each, in input
// order: start offset from the stream's first byte, unpacked size and packed
// size, all 32-bit little-endian and signed, then a chunk type byte.  A tail
// shorter than one record is ignored.
//
// A `.zlx` file puts a header of `ZlxHeaderSize` bytes before the same
// signature and records: the magic "ZLX", the version byte `ZlxVersion`, then
// 32-bit little-endian flags (`ZlxRepeat`; every other bit is 0).  Its
// records' type bytes may name any LZ4 setting, and a plain block's unpacked
// size is an upper bound on what it decodes to rather than that size itself,
// which is why it has a kind of its own: a `.zlm` record names level 12
// alone and holds the exact size.  A file whose header this version does not
// know, or that is too short for its header and signature, is skipped
// (`ReadZlxHeader` says why).
//
// This is the one place that knows the layout.  The one reader of database
// files (DatabaseReader.h), which the encoder's loader and the database tool
// both use, and the tool's writer go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeridez {

constexpr int32_t SignatureSize = 512;
constexpr int32_t ChunkRecordSize = 13;

enum class EDatabaseKind : uint8_t { Zlm, Zlx };

constexpr int32_t ZlxHeaderSize = 8;
constexpr uint8_t ZlxVersion = 1;
// The stream may be used at every place its signature matches.
constexpr uint32_t ZlxRepeat = 1;
constexpr uint32_t ZlxKnownFlags = ZlxRepeat;

// Bytes before the signature.
constexpr int32_t HeaderSize(EDatabaseKind Kind) { return Kind == EDatabaseKind::Zlx ? ZlxHeaderSize : 0; }

// One chunk record, as the file holds it; no field is checked here, the
// encoder's walk and `check` judge them.
struct TChunkRecord {
    int32_t StartOffset;
    int32_t UnpackedSize;
    int32_t PackedSize;
    // The type byte; behind the escape 0x1F (a `.zlx` file of version 2),
    // 0x1F00 + the second byte.
    uint16_t ChunkType;

    bool operator==(const TChunkRecord&) const = default;
};

// Whole chunk records in a file of FileSize bytes (none in one no longer than
// its header and signature), and the bytes after them that are ignored.
int64_t ChunkRecordCount(int64_t FileSize, EDatabaseKind Kind = EDatabaseKind::Zlm);
int64_t IgnoredTail(int64_t FileSize, EDatabaseKind Kind = EDatabaseKind::Zlm);

// The whole records in Size bytes that follow a signature; a shorter tail is
// ignored.
std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size);

// What a `.zlx` file's header says.  Fault is empty when the file can be
// loaded; otherwise it says why it is skipped ("unknown version 2"), and
// Flags is 0.
struct TZlxHeader {
    uint32_t Flags = 0;
    std::string Fault;
};

// Judges a `.zlx` file of FileSize bytes from its first
// min(FileSize, ZlxHeaderSize) bytes at Head.  The size is judged first, so
// Head is read only from a file long enough for its header and signature.
TZlxHeader ReadZlxHeader(const uint8_t* Head, int64_t FileSize);

// A whole `.zlm` file: Signature (SignatureSize bytes), then Records.
std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records);
// A whole `.zlx` file: its header with Flags, then Signature and Records.
std::vector<uint8_t> EncodeZlxFile(uint32_t Flags, const uint8_t* Signature, const std::vector<TChunkRecord>& Records);

}  // namespace zeridez
