#include "formats/RawBlockWalk.h"

#include <algorithm>
#include <cstdint>

#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// The walk, with At left where it stopped.
int64_t WalkBlock(const uint8_t* Data, int64_t Available, int64_t PlainSize, int64_t& At) {
    At = 0;
    if (PlainSize < 1 || PlainSize > UINT32_MAX) return -1;
    // No block the compressor makes is longer than the bound of its input;
    // past the sizes the library takes, the readable bytes bound it.
    const int64_t End = PlainSize <= MaxBlockInput ? std::min(Available, CompressBound(PlainSize)) : Available;
    int64_t Plain = 0;
    // A length of the token's nibble and the bytes after it; -1 past the
    // block or past PlainSize.
    const auto Length = [&](int64_t Value) -> int64_t {
        if (Value != TokenLengthMore) return Value;
        for (;;) {
            if (At >= End) return -1;
            const uint8_t More = Data[At++];
            Value += More;
            if (Value > PlainSize) return -1;
            if (More != LengthByteMore) return Value;
        }
    };
    while (At < End) {
        const uint8_t Token = Data[At++];
        const int64_t Literals = Length(Token >> 4);
        if (Literals < 0 || At + Literals > End) return -1;
        At += Literals;
        Plain += Literals;
        if (Plain == PlainSize) return (Token & TokenLengthMore) == 0 ? At : -1;
        // A match must start before the last MatchFindLimit bytes and refer
        // to plain bytes of this block.
        if (Plain + MatchFindLimit > PlainSize || At + MatchOffsetSize > End) return -1;
        const int64_t Offset = LoadLittle<uint16_t>(Data + At);
        At += MatchOffsetSize;
        if (Offset == 0 || Offset > Plain) return -1;
        const int64_t Match = Length(Token & TokenLengthMore);
        if (Match < 0) return -1;
        Plain += Match + MinMatch;
        if (Plain + LastLiterals > PlainSize) return -1;
    }
    return -1;
}

}  // namespace

int64_t RawBlockLength(const uint8_t* Data, int64_t Available, int64_t PlainSize, int64_t* Walked) {
    int64_t At = 0;
    const int64_t Length = WalkBlock(Data, Available, PlainSize, At);
    if (Walked) *Walked = At;
    return Length;
}

int64_t TWalkBudget::Walk(int64_t Position, const uint8_t* Data, int64_t Available, int64_t PlainSize) {
    if (Spent()) return -1;
    int64_t Walked = 0;
    const int64_t Length = RawBlockLength(Data, Available, PlainSize, &Walked);
    if (Length >= 0) return Length;
    FLeft -= Walked;
    if (FLeft < 0) FStoppedAt = Position;
    return -1;
}

}  // namespace zeridez
