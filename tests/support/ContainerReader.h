// A container in memory read field by field, for tests that look inside what
// the encoder wrote and for the block reader's own tests.  Reading past the
// end raises std::runtime_error, so a test that reads a container sees where
// it ends early.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "support/Bytes.h"

namespace zeridez::fixture {

class TContainerReader {
public:
    explicit TContainerReader(const TBytes& Bytes) : FBytes(Bytes) {}
    bool AtEnd() const { return FAt == FBytes.size(); }
    size_t At() const { return FAt; }

    const uint8_t* Take(size_t Count) {
        if (FBytes.size() - FAt < Count) throw std::runtime_error("container ends early");
        const uint8_t* At = FBytes.data() + FAt;
        FAt += Count;
        return At;
    }
    const uint8_t* Skip(int64_t Count) {
        if (Count < 0) throw std::runtime_error("negative length");
        return Take(static_cast<size_t>(Count));
    }
    TBytes Bytes(int64_t Count) {
        const uint8_t* At = Skip(Count);
        return TBytes(At, At + Count);
    }

    uint8_t ReadUInt8() { return *Take(1); }
    int32_t ReadInt32() { return LoadLittle32(Take(4)); }
    int64_t ReadInt64() { return LoadLittle64(Take(8)); }

private:
    const TBytes& FBytes;
    size_t FAt = 0;
};

}  // namespace zeridez::fixture
