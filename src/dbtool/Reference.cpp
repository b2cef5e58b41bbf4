#include "dbtool/Reference.h"

#include <optional>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Setting.h"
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
    // For a linked setting, the plain bytes before the block: the input's
    // first bytes, the block the Size bytes after them.
    int32_t Dictionary = 0;
};

// Recorded once, with liblz4 1.9.4; a library that makes other bytes here
// makes other containers.  Level 12 first, then one vector of every other
// family of settings (the HC levels, the fast compressor, favor
// decompression speed, linked with the dictionary apart and contiguous, and
// sub-block chunks of both compressors).
constexpr TVector Vectors[] = {
    {"plain block, 64 KiB", ChunkPlainBlock, 0x10000, 1, 9617, 0x3d44b319},
    {"plain block, 1 MiB", ChunkPlainBlock, 0x100000, 2, 148101, 0x79d7693d},
    {"sub-block chunk, 3 x 192 KiB + 12345", ChunkSubBlocks, 3 * SubBlockSize + 12345, 3, 85919, 0x2e136457},
    {"plain block, 256 KiB, HC 9", 0x29, 0x40000, 4, 37166, 0x4d3ed8ea},
    {"plain block, 256 KiB, fast 1", 0xC0, 0x40000, 5, 44077, 0x35508a9b},
    {"plain block, 256 KiB, fast 5", 0xC4, 0x40000, 6, 46451, 0x141a9f0a},
    {"plain block, 256 KiB, HC 12, favor decompression speed", 0x6C, 0x40000, 7, 38419, 0xab7a1e5c},
    {"plain block, 64 KiB, linked HC 9", 0x89, 0x10000, 8, 9283, 0x1a692b70, 0x10000},
    {"plain block, 40000 bytes, linked HC 12, contiguous dictionary", 0xAC, 40000, 9, 5570, 0xdce2d712, 0x10000},
    {"sub-block chunk, 2 x 192 KiB + 999, HC 9", 0x49, 2 * SubBlockSize + 999, 10, 55745, 0x21ed1976},
    {"sub-block chunk, 2 x 192 KiB + 999, fast 1", 0xE0, 2 * SubBlockSize + 999, 11, 67021, 0xcd99192e},
};

// The packed bytes of Vector's input at the start of Buffer, and their count.
int32_t CompressVector(const TVector& Vector, const std::vector<uint8_t>& Input, TMemoryStream& Buffer) {
    if (Vector.ChunkType == ChunkSubBlocks) return CompressSubBlocks(Input.data(), Vector.Size, Buffer).PackedSize;
    if (Vector.ChunkType == ChunkPlainBlock) return CompressPlainBlock(Input.data(), Vector.Size, Buffer);
    const std::optional<TSetting> Setting = ParseSettingType(Vector.ChunkType);
    if (!Setting) return 0;
    if (Setting->Form == ESettingForm::SubBlocks)
        return CompressSubBlockChunk(*Setting, Input.data(), Vector.Size, Buffer).PackedSize;
    // A block apart from its dictionary must not lie right behind it.
    const std::vector<uint8_t> Block(Input.begin() + Vector.Dictionary, Input.end());
    const bool Contiguous = Setting->Mode == ESettingMode::LinkedHCContiguous;
    return CompressBlock(*Setting, Contiguous ? Input.data() + Vector.Dictionary : Block.data(), Vector.Size,
                         {Input.data(), Vector.Dictionary}, Buffer);
}

}  // namespace

std::vector<uint8_t> ReferenceInput(int32_t Size, uint32_t Seed) {
    // Words from a small vocabulary, some random bytes and some runs: enough
    // structure for the parser's every path, fixed by a 32-bit LCG.
    static const char* const Words[] = {"the ",   "zeridez ", "stream ", "block ", "of ",   "and ", "chunk ", "\n",
                                        "level ", "twelve ",  "0123",    ", ",     "data ", "LZ4 ", "frame ", "."};
    std::vector<uint8_t> Bytes;
    Bytes.reserve(static_cast<size_t>(Size));
    uint32_t State = Seed * 2654435761u + 1;
    const auto Next = [&State] {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    };
    while (static_cast<int32_t>(Bytes.size()) < Size) {
        const uint32_t Pick = Next();
        if (Pick % 16 < 12) {
            for (const char* At = Words[Pick % 13 + (Pick >> 20) % 4]; *At; ++At)
                Bytes.push_back(static_cast<uint8_t>(*At));
        } else if (Pick % 16 < 14) {
            for (uint32_t I = 0; I < 1 + (Pick >> 12) % 24; ++I) Bytes.push_back(static_cast<uint8_t>(Next()));
        } else {
            Bytes.insert(Bytes.end(), 1 + (Pick >> 12) % 300, static_cast<uint8_t>(Pick >> 4));
        }
    }
    Bytes.resize(static_cast<size_t>(Size));
    return Bytes;
}

std::vector<TReferenceResult> RunReferenceVectors() {
    std::vector<TReferenceResult> Results;
    TMemoryStream Buffer;
    for (const TVector& Vector : Vectors) {
        const std::vector<uint8_t> Input = ReferenceInput(Vector.Dictionary + Vector.Size, Vector.Seed);
        TReferenceResult Result;
        Result.Name = Vector.Name;
        Result.ChunkType = Vector.ChunkType;
        Result.ExpectedSize = Vector.PackedSize;
        Result.ExpectedCrc = Vector.Crc;
        // A sub-block chunk whole, headers included: the bytes the decoder
        // writes.
        Result.Size = CompressVector(Vector, Input, Buffer);
        Result.Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Result.Size > 0 ? Result.Size : 0));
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
