#include "codec/ReferenceInput.h"

#include <cstddef>

namespace zeridez {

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

}  // namespace zeridez
