#include "dbtool/Reference.h"

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/ReferenceInput.h"
#include "codec/SubBlockPieces.h"

namespace zeridez::dbtool {

namespace {

struct TVector {
    const char* Name;
    uint8_t ChunkType;
    int32_t Size;
    uint32_t Seed;
    int32_t PackedSize;
    uint32_t Crc;
};

// Recorded once, with liblz4 1.9.4; a library that makes other bytes here
// makes other containers.
constexpr TVector Vectors[] = {
    {"plain block, 64 KiB", ChunkPlainBlock, 0x10000, 1, 9617, 0x3d44b319},
    {"plain block, 1 MiB", ChunkPlainBlock, 0x100000, 2, 148101, 0x79d7693d},
    {"sub-block chunk, 3 x 192 KiB + 12345", ChunkSubBlocks, 3 * SubBlockSize + 12345, 3, 85919, 0x2e136457},
};

}  // namespace

std::vector<TReferenceResult> RunReferenceVectors() {
    std::vector<TReferenceResult> Results;
    TMemoryStream Buffer;
    for (const TVector& Vector : Vectors) {
        const std::vector<uint8_t> Input = ReferenceInput(Vector.Size, Vector.Seed);
        TReferenceResult Result;
        Result.Name = Vector.Name;
        Result.ChunkType = Vector.ChunkType;
        Result.ExpectedSize = Vector.PackedSize;
        Result.ExpectedCrc = Vector.Crc;
        if (Vector.ChunkType == ChunkSubBlocks) {
            const TChunkResult Chunk = CompressSubBlocks(Input.data(), Vector.Size, Buffer);
            Result.Size = Chunk.PackedSize;
            // The whole chunk, headers included: the bytes the decoder writes.
            Result.Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Chunk.PackedSize));
        } else {
            Result.Size = CompressPlainBlock(Input.data(), Vector.Size, Buffer);
            Result.Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Result.Size > 0 ? Result.Size : 0));
        }
        Results.push_back(Result);
    }
    return Results;
}

std::vector<TPieceResult> RunPieceChecks() {
    std::vector<TPieceResult> Results;
    TMemoryStream Linked;
    TMemoryStream Piece;
    for (const TVector& Vector : Vectors) {
        if (Vector.ChunkType != ChunkSubBlocks) continue;
        const std::vector<uint8_t> Input = ReferenceInput(Vector.Size, Vector.Seed);
        const TChunkResult Chunk = CompressSubBlocks(Input.data(), Vector.Size, Linked);
        Results.push_back(
            {Vector.Name, false,
             SubBlockPiecesMatchChunk(Input.data(), Vector.Size, Linked.Memory(), Chunk.PackedSize, Piece)});
    }
    Results.push_back({"the programs' self-check", true, SubBlockPiecesAgree()});
    return Results;
}

}  // namespace zeridez::dbtool
