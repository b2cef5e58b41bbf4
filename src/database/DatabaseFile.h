// The bytes of one database file, of either kind.
//
// A `.zlm` file: the `SignatureSize` bytes with which its stream begins (the
// signature), then chunk records of `ChunkRecordSize` bytes each, in input
// order: start offset from the stream's first byte, unpacked size and packed
// size, all 32-bit little-endian and signed, then a chunk type byte.  A tail
// shorter than one record is ignored.
//
// A `.zlx` file puts a header of `ZlxHeaderSize` bytes before the same
// signature and records: the magic "ZLX", a version byte, then 32-bit
// little-endian flags (`ZlxRepeat`; every other bit is 0).  Its records' type
// bytes may name any LZ4 setting.  Version `ZlxVersion` holds the records of
// a `.zlm` file; version `ZlxEscapeVersion` records of `EscapeRecordSize`
// bytes, the same fields and a second type byte: the byte behind the escape
// where the type byte is the escape (codec/Chunk.h), 0 after any other.  The
// writer takes the first version whenever no record needs the escape, so a
// file of the settings that one type byte names keeps its bytes (and its
// name, a digest of them).  A record whose second byte breaks the rule reads
// as the type (first << 8 | second), which names no setting: its chunk stays
// packed, and `check` names both bytes.  A plain block's unpacked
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
constexpr uint8_t ZlxEscapeVersion = 2;
constexpr int32_t EscapeRecordSize = ChunkRecordSize + 1;
// The type byte that a second one follows in a record of ZlxEscapeVersion:
// the codec's escape, named here as this layer cannot include the codec.
constexpr uint8_t RecordTypeEscape = 0x1F;
// The stream may be used at every place its signature matches.
constexpr uint32_t ZlxRepeat = 1;
constexpr uint32_t ZlxKnownFlags = ZlxRepeat;

// Bytes before the signature.
constexpr int32_t HeaderSize(EDatabaseKind Kind) { return Kind == EDatabaseKind::Zlx ? ZlxHeaderSize : 0; }
// Bytes of one record in a file of Kind and Version (a `.zlx` file's; a
// `.zlm` file has none and passes ZlxVersion).
constexpr int32_t RecordSize(EDatabaseKind Kind, uint8_t Version) {
    return Kind == EDatabaseKind::Zlx && Version == ZlxEscapeVersion ? EscapeRecordSize : ChunkRecordSize;
}

// One chunk record, as the file holds it; no field is checked here, the
// encoder's walk and `check` judge them.
struct TChunkRecord {
    int32_t StartOffset;
    int32_t UnpackedSize;
    int32_t PackedSize;
    // The type byte; in a `.zlx` file of ZlxEscapeVersion, the first type
    // byte << 8 | the second where the second is not 0 or the first is the
    // escape (0x1F00 + the byte behind it).
    uint16_t ChunkType;

    bool operator==(const TChunkRecord&) const = default;
};

// Whole chunk records in a file of FileSize bytes (none in one no longer than
// its header and signature), and the bytes after them that are ignored.
int64_t ChunkRecordCount(int64_t FileSize, EDatabaseKind Kind = EDatabaseKind::Zlm, uint8_t Version = ZlxVersion);
int64_t IgnoredTail(int64_t FileSize, EDatabaseKind Kind = EDatabaseKind::Zlm, uint8_t Version = ZlxVersion);

// The whole records in Size bytes that follow a signature, of a file of Kind
// and Version; a shorter tail is ignored.
std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size,
                                             EDatabaseKind Kind = EDatabaseKind::Zlm, uint8_t Version = ZlxVersion);

// What a `.zlx` file's header says.  Fault is empty when the file can be
// loaded; otherwise it says why it is skipped ("unknown version 3"), and
// Flags is 0.
struct TZlxHeader {
    uint32_t Flags = 0;
    uint8_t Version = ZlxVersion;
    std::string Fault;
};

// Judges a `.zlx` file of FileSize bytes from its first
// min(FileSize, ZlxHeaderSize) bytes at Head.  The size is judged first, so
// Head is read only from a file long enough for its header and signature.
TZlxHeader ReadZlxHeader(const uint8_t* Head, int64_t FileSize);

// Whether a record of type Type needs a second type byte.
constexpr bool NeedsSecondTypeByte(uint16_t Type) { return Type > 0xFF; }

// A whole `.zlm` file: Signature (SignatureSize bytes), then Records.  A
// record whose type needs a second byte raises ERangeError: one type byte
// holds it not.
std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records);
// A whole `.zlx` file: its header with Flags, then Signature and Records; of
// ZlxEscapeVersion where a record's type needs a second byte, else of
// ZlxVersion.  In the former a type 0x1F alone is written as the escape and a
// second byte 0, which names no setting either.
std::vector<uint8_t> EncodeZlxFile(uint32_t Flags, const uint8_t* Signature, const std::vector<TChunkRecord>& Records);

}  // namespace zeridez
