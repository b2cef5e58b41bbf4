// Containers built by hand, each together with the bytes it stands for: gap
// 0, stream 0 compressed again by liblz4 directly (never through the
// program's codec), gap 1, ...  Bare fields make headers that no encoder
// writes.
#pragma once

#include <cstdint>
#include <vector>

#include "support/Fixture.h"

namespace zeridez::fixture {

// A gap record: its bytes, or a length of 0 or below with no bytes.
struct TGap {
    TGap(TBytes Raw) : Length(static_cast<int32_t>(Raw.size())), Bytes(std::move(Raw)) {}
    static TGap Without(int32_t Length) {
        TGap Gap(TBytes{});
        Gap.Length = Length;
        return Gap;
    }
    int32_t Length;
    TBytes Bytes;
};

struct TRow {
    uint8_t Type;
    TBytes Plain;
};

// What a row's stream is compressed back to, made with liblz4 directly.
TBytes Recompressed(const TRow& Row);

// A container and, beside it, the bytes it stands for.
class TContainer {
public:
    TContainer& Raw(const TBytes& Raw) {
        Int32(0).Int32(static_cast<int32_t>(Raw.size())).Append(Raw);
        Expect(Raw);
        return *this;
    }
    // A raw block whose length is 0 or below: nothing follows it.
    TContainer& RawWithout(int32_t Length) { return Int32(0).Int32(Length); }

    TContainer& Streams(const std::vector<TRow>& Rows, const std::vector<TGap>& Gaps);
    TContainer& End(int32_t Count = -1) { return Int32(Count); }

    // Bare fields, for headers that no encoder writes.
    TContainer& Byte(uint8_t Value) {
        FBytes.push_back(Value);
        return *this;
    }
    TContainer& Int32(int32_t Value) { return Little(static_cast<uint32_t>(Value), 4); }
    TContainer& Int64(int64_t Value) { return Little(static_cast<uint64_t>(Value), 8); }
    TContainer& Append(const TBytes& Bytes) {
        FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
        return *this;
    }

    // Bytes the output must hold, for containers made of bare fields.
    TContainer& Expect(const TBytes& Bytes) {
        FExpected.insert(FExpected.end(), Bytes.begin(), Bytes.end());
        return *this;
    }

    const TBytes& Bytes() const { return FBytes; }
    const TBytes& Expected() const { return FExpected; }

private:
    TContainer& Little(uint64_t Bits, int Width) {
        for (int I = 0; I < Width; ++I, Bits >>= 8) FBytes.push_back(static_cast<uint8_t>(Bits));
        return *this;
    }

    TBytes FBytes;
    TBytes FExpected;
};

}  // namespace zeridez::fixture
