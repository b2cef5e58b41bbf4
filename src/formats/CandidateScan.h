// The scan for a reader's next candidate position: sixteen positions at a
// time where the processor has SSE2, then one at a time near the end of the
// file, so that bytes with nothing in them cost a few instructions per
// sixteen.
//
// A reader gives both forms of its test: Lanes(At), the mask of the sixteen
// positions from At that pass (bit I for At + I), which may read Reach bytes
// past each of them; and One(Position), the same test for one position,
// which checks the file's end itself.  Both must pass the same positions.
// The scan covers [From, Limit) and answers Limit when nothing there passes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/LittleEndian.h"

namespace zeridez {

template <typename TLanes, typename TOne>
int64_t FirstCandidate(const uint8_t* Data, int64_t From, int64_t Limit, int64_t Size, int64_t Reach,
                       const TLanes& Lanes, const TOne& One) {
    int64_t Position = From;
#ifdef __SSE2__
    while (Position < Limit && Position + Reach + 16 <= Size) {
        const int Mask = Lanes(Data + Position);
        if (Mask != 0) return std::min(Limit, Position + std::countr_zero(static_cast<unsigned>(Mask)));
        Position += 16;
    }
#else
    static_cast<void>(Data);
    static_cast<void>(Reach);
    static_cast<void>(Lanes);
#endif
    for (; Position < Limit; ++Position)
        if (One(Position)) return Position;
    return Limit;
}

// The first position in [From, Limit) whose 32-bit little-endian value,
// masked by Mask, is Magic, or Limit: the scan for a magic.  The top byte
// of Mask must be 0xFF; it turns down most lanes of most bytes alone.
inline int64_t NextMagic(const uint8_t* Data, int64_t From, int64_t Limit, int64_t Size, uint32_t Magic,
                         uint32_t Mask = 0xFFFFFFFF) {
    const auto Lanes = [Magic, Mask](const uint8_t* At) {
#ifdef __SSE2__
        const auto Byte = [](uint32_t Word, int Index) {
            return _mm_set1_epi8(static_cast<char>(Word >> (8 * Index)));
        };
        const auto Load = [At](int Index) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + Index)); };
        int Passed = _mm_movemask_epi8(_mm_cmpeq_epi8(Load(3), Byte(Magic, 3)));
        for (int Index = 2; Index >= 0 && Passed != 0; --Index)
            Passed &=
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(Load(Index), Byte(Mask, Index)), Byte(Magic, Index)));
        return Passed;
#else
        static_cast<void>(At);
        return 0;
#endif
    };
    return FirstCandidate(Data, From, Limit, Size, 4, Lanes, [&](int64_t At) {
        return At + 4 <= Size && (LoadLittle<uint32_t>(Data + At) & Mask) == Magic;
    });
}

}  // namespace zeridez
