/*
 * Moves fixed-width integers through a stream as little-endian bytes, whatever the host's byte
 * order; the public functions only fix the type for the two templates.
 */
#include "driver/Container.h"

namespace zeridez {

namespace {

template <typename T>
void WriteLittle(TStream& Stream, T Value) {
    uint8_t Bytes[sizeof(T)];
    auto Bits = static_cast<uint64_t>(Value);
    for (auto& Byte : Bytes) {
        // The low byte goes first: int32_t 258 is written as 02 01 00 00, and -1, sign-extended to
        // 64 bits, as four FF bytes.
        Byte = static_cast<uint8_t>(Bits);
        Bits >>= 8;
    }
    Stream.WriteBuffer(Bytes, sizeof(T));
}

template <typename T>
T ReadLittle(TStream& Stream) {
    uint8_t Bytes[sizeof(T)];
    Stream.ReadBuffer(Bytes, sizeof(T));
    uint64_t Bits = 0;
    for (std::size_t I = sizeof(T); I-- > 0;) Bits = Bits << 8 | Bytes[I];
    return static_cast<T>(Bits);
}

}  // namespace

void WriteInt32(TStream& Stream, int32_t Value) { WriteLittle(Stream, Value); }
void WriteInt64(TStream& Stream, int64_t Value) { WriteLittle(Stream, Value); }
void WriteUInt8(TStream& Stream, uint8_t Value) { WriteLittle(Stream, Value); }
int32_t ReadInt32(TStream& Stream) { return ReadLittle<int32_t>(Stream); }
int64_t ReadInt64(TStream& Stream) { return ReadLittle<int64_t>(Stream); }
uint8_t ReadUInt8(TStream& Stream) { return ReadLittle<uint8_t>(Stream); }

}  // namespace zeridez
