/*
 * Writes the container's integers, extension marker and end record in little-endian order. Each is
 * built in a local byte array and goes out in one WriteBuffer call. Nothing is kept between calls,
 * so the caller answers for their order.
 */
#include "container/Container.h"

#include <algorithm>

#include "common/LittleEndian.h"

namespace zeridez {

namespace {

template <typename T>
void WriteLittle(TStream& Stream, T Value) {
    uint8_t Bytes[sizeof(T)];
    StoreLittle(Bytes, Value);
    Stream.WriteBuffer(Bytes, sizeof(T));
}

}  // namespace

void WriteInt32(TStream& Stream, int32_t Value) { WriteLittle(Stream, Value); }
void WriteInt64(TStream& Stream, int64_t Value) { WriteLittle(Stream, Value); }
void WriteUInt8(TStream& Stream, uint8_t Value) { WriteLittle(Stream, Value); }

void WriteExtensionMarker(TStream& Stream, uint8_t Version) {
    uint8_t Bytes[MarkerSize];
    StoreLittle<int32_t>(Bytes, 1);
    Bytes[4] = MarkerRowType;
    StoreLittle<int32_t>(Bytes + 5, 0);
    // For version 2 the total is 0x0258525A, stored as 5A 52 58 02 and four zero bytes.
    StoreLittle<int64_t>(Bytes + 9, MarkerTotal(Version));
    Stream.WriteBuffer(Bytes, MarkerSize);
}

void WriteEndRecord(TStream& Stream, int64_t Length, const TDigest& Digest) {
    uint8_t Bytes[EndRecordSize];
    StoreLittle<int64_t>(Bytes, Length);
    std::copy(Digest.begin(), Digest.end(), Bytes + 8);
    Stream.WriteBuffer(Bytes, EndRecordSize);
}

}  // namespace zeridez
