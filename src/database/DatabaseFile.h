// The bytes of one database file: the `SignatureSize` bytes with which its
// stream begins (the signature), then chunk records of `ChunkRecordSize` bytes
// each, in input order: start offset from the stream's first byte, unpacked
// size and packed size, all 32-bit little-endian and signed, then a chunk type
// byte.  A tail shorter than one record is ignored.
//
// This is the one place that knows the layout: the encoder's loader, the
// database tool's writer and its `list` and `check` all go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeridez {

constexpr int32_t SignatureSize = 512;
constexpr int32_t ChunkRecordSize = 13;

// One chunk record, as the file holds it; no field is checked here, the
// encoder's walk and `check` judge them.
struct TChunkRecord {
    int32_t StartOffset;
    int32_t UnpackedSize;
    int32_t PackedSize;
    uint8_t ChunkType;

    bool operator==(const TChunkRecord&) const = default;
};

// Whole chunk records in a file of FileSize bytes (none in one no longer than
// the signature), and the bytes after them that are ignored.
int64_t ChunkRecordCount(int64_t FileSize);
int64_t IgnoredTail(int64_t FileSize);

// The whole records in Size bytes that follow a signature; a shorter tail is
// ignored.
std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size);

// A whole database file: Signature (SignatureSize bytes), then Records.
std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records);

}  // namespace zeridez
