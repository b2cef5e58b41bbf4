// Fixtures for the codec tests, made by calling liblz4 directly (the test
// programs link it), so that they do not go through the code under test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

namespace zeridez::test {

using TBytes = std::vector<uint8_t>;

// Words drawn from a small vocabulary: LZ4 shrinks it well.
inline TBytes TextLike(size_t Size, uint32_t Seed) {
    static const char* const Words[] = {"chunk ", "stream ", "block ",  "the ", "of ",           "packed ",
                                        "plain ", "bytes\n", "window ", "row ", "level twelve ", "sub-block "};
    std::mt19937 Random(Seed);
    TBytes Bytes;
    Bytes.reserve(Size + 16);
    while (Bytes.size() < Size) {
        const char* Word = Words[Random() % (sizeof Words / sizeof *Words)];
        Bytes.insert(Bytes.end(), Word, Word + std::strlen(Word));
    }
    Bytes.resize(Size);
    return Bytes;
}

// Uniform random bytes: LZ4 cannot shrink them, so each block needs a little
// more room than its own size.
inline TBytes Noise(size_t Size, uint32_t Seed) {
    std::mt19937 Random(Seed);
    TBytes Bytes(Size);
    for (auto& Byte : Bytes) Byte = static_cast<uint8_t>(Random() >> 24);
    return Bytes;
}

// A copy whose heap block is exactly its size, so that AddressSanitizer sees
// a read one byte past the end.
inline TBytes Exact(const TBytes& Bytes) { return TBytes(Bytes.begin(), Bytes.end()); }

inline void PutLe32(uint8_t* P, int32_t Value) {
    const auto Bits = static_cast<uint32_t>(Value);
    for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

inline int32_t GetLe32(const uint8_t* P) {
    uint32_t Bits = 0;
    for (int I = 0; I < 4; ++I) Bits |= uint32_t{P[I]} << (8 * I);
    return static_cast<int32_t>(Bits);
}

struct TSubBlock {
    size_t Offset;  // of its header in the chunk
    int32_t Length;
    int32_t Plain;
};

inline std::vector<TSubBlock> SubBlocksOf(const TBytes& Chunk) {
    std::vector<TSubBlock> Blocks;
    for (size_t Offset = 0; Offset + 8 <= Chunk.size();) {
        const TSubBlock Block{Offset, GetLe32(&Chunk[Offset]), GetLe32(&Chunk[Offset + 4])};
        Blocks.push_back(Block);
        if (Block.Length < 8) break;
        Offset += static_cast<size_t>(Block.Length);
    }
    return Blocks;
}

// A sub-block chunk as liblz4 makes it: one HC stream at level 12, reset once,
// blocks of BlockSize plain bytes, each given its worst-case room.
inline TBytes ReferenceSubBlocks(const TBytes& Plain, int BlockSize = 0x30000) {
    LZ4_streamHC_t* State = LZ4_createStreamHC();
    LZ4_resetStreamHC(State, 12);
    TBytes Chunk;
    for (size_t Offset = 0; Offset < Plain.size(); Offset += static_cast<size_t>(BlockSize)) {
        const int Block = static_cast<int>(std::min<size_t>(Plain.size() - Offset, static_cast<size_t>(BlockSize)));
        const size_t Header = Chunk.size();
        Chunk.resize(Header + 8 + static_cast<size_t>(LZ4_compressBound(Block)));
        const int Packed =
            LZ4_compress_HC_continue(State, reinterpret_cast<const char*>(&Plain[Offset]),
                                     reinterpret_cast<char*>(&Chunk[Header + 8]), Block, LZ4_compressBound(Block));
        PutLe32(&Chunk[Header], Packed + 8);
        PutLe32(&Chunk[Header + 4], Block);
        Chunk.resize(Header + 8 + static_cast<size_t>(Packed));
    }
    LZ4_freeStreamHC(State);
    return Chunk;
}

// The packed bytes of a sub-block chunk without their headers.
inline TBytes PackedOf(const TBytes& Chunk) {
    TBytes Packed;
    for (const TSubBlock& Block : SubBlocksOf(Chunk))
        Packed.insert(Packed.end(), Chunk.begin() + static_cast<ptrdiff_t>(Block.Offset + 8),
                      Chunk.begin() + static_cast<ptrdiff_t>(Block.Offset + static_cast<size_t>(Block.Length)));
    return Packed;
}

// One plain LZ4 block: HC at Level, or LZ4's fast compressor for Level 0.
inline TBytes ReferencePlainBlock(const TBytes& Plain, int Level) {
    const int N = static_cast<int>(Plain.size());
    TBytes Block(static_cast<size_t>(LZ4_compressBound(N)));
    static const char Nothing = 0;  // liblz4 walks from a null source
    const char* Source = Plain.empty() ? &Nothing : reinterpret_cast<const char*>(Plain.data());
    auto* Dest = reinterpret_cast<char*>(Block.data());
    const int Packed = Level == 0 ? LZ4_compress_default(Source, Dest, N, static_cast<int>(Block.size()))
                                  : LZ4_compress_HC(Source, Dest, N, static_cast<int>(Block.size()), Level);
    Block.resize(static_cast<size_t>(Packed));
    return Block;
}

inline uint32_t ZlibCrc(const TBytes& Bytes) {
    return static_cast<uint32_t>(crc32(0, Bytes.data(), static_cast<uInt>(Bytes.size())));
}

}  // namespace zeridez::test
