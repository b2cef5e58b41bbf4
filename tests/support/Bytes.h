// Byte strings and the little-endian fields that tests write into them and
// read out of them: containers, database files and sub-block headers built
// by hand, and the containers the program writes taken apart.
//
// Written here, apart from the program's own little-endian helpers, so that a
// fault in those cannot build the very bytes it is then tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zeridez::fixture {

using TBytes = std::vector<uint8_t>;

inline void StoreLittle32(uint8_t* At, int32_t Value) {
    const auto Bits = static_cast<uint32_t>(Value);
    for (int I = 0; I < 4; ++I) At[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

inline int32_t LoadLittle32(const uint8_t* At) {
    uint32_t Bits = 0;
    for (int I = 0; I < 4; ++I) Bits |= uint32_t{At[I]} << (8 * I);
    return static_cast<int32_t>(Bits);
}

inline int64_t LoadLittle64(const uint8_t* At) {
    return static_cast<int64_t>(static_cast<uint32_t>(LoadLittle32(At)) |
                                uint64_t{static_cast<uint32_t>(LoadLittle32(At + 4))} << 32);
}

// Appended at the end of Out.
inline void PutLittle32(TBytes& Out, int32_t Value) {
    Out.resize(Out.size() + 4);
    StoreLittle32(Out.data() + Out.size() - 4, Value);
}

inline void PutLittle64(TBytes& Out, int64_t Value) {
    const auto Bits = static_cast<uint64_t>(Value);
    PutLittle32(Out, static_cast<int32_t>(static_cast<uint32_t>(Bits)));
    PutLittle32(Out, static_cast<int32_t>(static_cast<uint32_t>(Bits >> 32)));
}

// The four bytes of Value as text, for inputs handed to the real program.
inline std::string Little32(uint32_t Value) {
    std::string Out(4, '\0');
    StoreLittle32(reinterpret_cast<uint8_t*>(Out.data()), static_cast<int32_t>(Value));
    return Out;
}

inline std::string Text(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

inline TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes Out;
    for (const TBytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
    return Out;
}

// Bytes [Begin, End) of Bytes.
inline TBytes Slice(const TBytes& Bytes, int64_t Begin, int64_t End) {
    return TBytes(Bytes.begin() + Begin, Bytes.begin() + End);
}

// A copy whose heap block is exactly its size, so that AddressSanitizer sees
// a read one byte past the end.
inline TBytes Exact(const TBytes& Bytes) { return TBytes(Bytes.begin(), Bytes.end()); }

}  // namespace zeridez::fixture
