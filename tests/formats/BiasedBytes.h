// Bytes for the tests of candidate scans: drawn from a few values that the
// tests look at, so that every test passes and fails often.
#pragma once

#include <cstdint>
#include <iterator>

#include "support/Fixture.h"

namespace zeridez::formats_test {

inline fixture::TBytes BiasedBytes(size_t Size, uint32_t Seed) {
    static constexpr uint8_t Values[] = {0, 1, 3, 4, 8, 9, 0x18, 0x2A, 0x4C, 0x4D, 0x50, 0xFF};
    fixture::TBytes Bytes(Size);
    uint32_t State = Seed;
    for (uint8_t& Byte : Bytes) {
        State = State * 1103515245 + 12345;
        Byte = Values[(State >> 16) % std::size(Values)];
    }
    return Bytes;
}

}  // namespace zeridez::formats_test
