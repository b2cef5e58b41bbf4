// Records are decoded and encoded field by field from little-endian bytes
// rather than copied over a struct, so the result is the same on any host and
// no unaligned or type-punned access is made.
#include "database/DatabaseFile.h"

#include <cstring>

#include "common/LittleEndian.h"

namespace zeridez {

int64_t ChunkRecordCount(int64_t FileSize) {
    return FileSize > SignatureSize ? (FileSize - SignatureSize) / ChunkRecordSize : 0;
}

int64_t IgnoredTail(int64_t FileSize) {
    return FileSize > SignatureSize ? (FileSize - SignatureSize) % ChunkRecordSize : 0;
}

std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size) {
    std::vector<TChunkRecord> Chunks(Size / ChunkRecordSize);
    for (TChunkRecord& Chunk : Chunks) {
        Chunk.StartOffset = LoadLittle<int32_t>(Records);
        Chunk.UnpackedSize = LoadLittle<int32_t>(Records + 4);
        Chunk.PackedSize = LoadLittle<int32_t>(Records + 8);
        Chunk.ChunkType = Records[12];
        Records += ChunkRecordSize;
    }
    return Chunks;
}

std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    std::vector<uint8_t> Bytes(SignatureSize + Records.size() * ChunkRecordSize);
    std::memcpy(Bytes.data(), Signature, SignatureSize);
    uint8_t* Record = Bytes.data() + SignatureSize;
    for (const TChunkRecord& Chunk : Records) {
        StoreLittle<int32_t>(Record, Chunk.StartOffset);
        StoreLittle<int32_t>(Record + 4, Chunk.UnpackedSize);
        StoreLittle<int32_t>(Record + 8, Chunk.PackedSize);
        Record[12] = Chunk.ChunkType;
        Record += ChunkRecordSize;
    }
    return Bytes;
}

}  // namespace zeridez
