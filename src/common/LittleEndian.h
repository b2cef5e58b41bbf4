// Little-endian integers in memory: the byte order of the container, the
// database files and the sub-block headers, whatever the machine's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeridez {

template <typename T>
T LoadLittle(const uint8_t* Bytes) {
    uint64_t Bits = 0;
    for (size_t I = sizeof(T); I-- > 0;) Bits = Bits << 8 | Bytes[I];
    return static_cast<T>(Bits);
}

template <typename T>
void StoreLittle(uint8_t* Bytes, T Value) {
    auto Bits = static_cast<uint64_t>(Value);
    for (size_t I = 0; I < sizeof(T); ++I, Bits >>= 8) Bytes[I] = static_cast<uint8_t>(Bits);
}

}  // namespace zeridez
