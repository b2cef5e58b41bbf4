// The reference vectors: fixed inputs, made here by a fixed generator, and
// the size and CRC-32 of their compression as plain blocks and as sub-block
// chunks, at level 12 and at one setting of every other family, as recorded
// with the library this project was built with.  A library that gives other bytes makes containers that decode to
// other bytes than those it encoded, and finds fewer chunks to keep.  The
// sub-block vectors are also compressed piece by piece, which must give the
// same bytes as their linked streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeridez::dbtool {

struct TReferenceResult {
    std::string Name;
    uint8_t ChunkType = 0;
    int32_t ExpectedSize = 0;
    uint32_t ExpectedCrc = 0;
    int32_t Size = 0;  // what the bound library made
    uint32_t Crc = 0;
    bool Matches() const { return Size == ExpectedSize && Crc == ExpectedCrc; }
};

// The fixed input of vector Index; the same bytes on every host.
std::vector<uint8_t> ReferenceInput(int32_t Size, uint32_t Seed);

// Compresses every vector through the binding.  Raises ELz4Missing without a
// library.
std::vector<TReferenceResult> RunReferenceVectors();

// Whether a sub-block chunk compressed as independent pieces gives the bytes
// of its linked stream with the bound library: one row per sub-block vector,
// then the programs' own self-check, whose answer decides whether they
// compress pieces at all.  Raises ELz4Missing without a library or without
// the dictionary call.
struct TPieceResult {
    std::string Name;
    bool SelfCheck = false;  // the programs' row
    bool Matches = false;
};
std::vector<TPieceResult> RunPieceChecks();

}  // namespace zeridez::dbtool
