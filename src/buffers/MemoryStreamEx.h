// Memory streams over memory they do not own, with 64-bit size and position.
//
// TCustomMemoryStreamEx reads a given address and size; TMemoryStreamEx can
// also write, up to a capacity fixed at construction.  Neither allocates,
// grows, clears or frees memory, so none of their operations can run out of
// memory.  The input window creates every instance, over parts of its block,
// and keeps that block alive for as long as the streams exist.
//
// Positions are never clamped: a position below 0 or past the size (or the
// capacity) is stored as it is and transfers nothing.  Setting the size above
// the capacity is ignored; setting it up to the capacity exposes whatever the
// memory already holds there.  The window's slide and fill rely on both.
#pragma once

#include <cstdint>

#include "buffers/Stream.h"

namespace zeridez {

class TCustomMemoryStreamEx : public TStream {
public:
    const char* ClassName() const override { return "TCustomMemoryStreamEx"; }

    int32_t Read(void* Buffer, int32_t Count) override;
    // Read-only: "Writing to TCustomMemoryStreamEx is not supported".
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    const uint8_t* Contiguous(int64_t& Available) override;

    uint8_t* Memory() const { return FMemory; }
    int64_t Length() const { return FSize; }

protected:
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

class TMemoryStreamEx : public TCustomMemoryStreamEx {
public:
    // Starts empty (size 0, position 0) over Capacity bytes at Address.
    TMemoryStreamEx(uint8_t* Address, int64_t Capacity);

    const char* ClassName() const override { return "TMemoryStreamEx"; }

    // Cut short at the capacity; never grows.
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;

private:
    int64_t FCapacity;
};

}  // namespace zeridez
