#include "container/Container.h"

#include "common/LittleEndian.h"

namespace zeridez {

namespace {

template <typename T>
void WriteLittle(TStream& Stream, T Value) {
    uint8_t Bytes[sizeof(T)];
    StoreLittle(Bytes, Value);
    Stream.WriteBuffer(Bytes, sizeof(T));
}

template <typename T>
T ReadLittle(TStream& Stream) {
    uint8_t Bytes[sizeof(T)];
    Stream.ReadBuffer(Bytes, sizeof(T));
    return LoadLittle<T>(Bytes);
}

}  // namespace

void WriteInt32(TStream& Stream, int32_t Value) { WriteLittle(Stream, Value); }
void WriteInt64(TStream& Stream, int64_t Value) { WriteLittle(Stream, Value); }
void WriteUInt8(TStream& Stream, uint8_t Value) { WriteLittle(Stream, Value); }
int32_t ReadInt32(TStream& Stream) { return ReadLittle<int32_t>(Stream); }
int64_t ReadInt64(TStream& Stream) { return ReadLittle<int64_t>(Stream); }
uint8_t ReadUInt8(TStream& Stream) { return ReadLittle<uint8_t>(Stream); }

}  // namespace zeridez
