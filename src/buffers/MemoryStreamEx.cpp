/*
 * Moves bytes between callers and borrowed memory at a shared position. Reads stop at the size,
 * writes at the capacity, and a write past the size raises it, which makes those bytes readable.
 */
#include "buffers/MemoryStreamEx.h"

#include <cstring>
#include <string>

#include "common/Errors.h"

namespace zeridez {

int32_t TCustomMemoryStreamEx::Read(void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count < 0 || FSize - FPosition <= 0) return 0;
    const int64_t N = FPosition + Count < FSize ? Count : FSize - FPosition;
    std::memmove(Buffer, FMemory + FPosition, static_cast<size_t>(N));
    FPosition += N;
    return static_cast<int32_t>(N);
}

int32_t TCustomMemoryStreamEx::Write(const void*, int32_t) {
    throw EStreamError(std::string("Writing to ") + ClassName() + " is not supported");
}

int64_t TCustomMemoryStreamEx::Seek(int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
    return FPosition;
}

const uint8_t* TCustomMemoryStreamEx::Contiguous(int64_t& Available) {
    Available = FPosition >= 0 && FPosition < FSize ? FSize - FPosition : 0;
    // With nothing left the base address is returned, so callers must go by Available and not by
    // the pointer.
    return Available > 0 ? FMemory + FPosition : FMemory;
}

TMemoryStreamEx::TMemoryStreamEx(uint8_t* Address, int64_t Capacity) : FCapacity(Capacity) { FMemory = Address; }

int32_t TMemoryStreamEx::Write(const void* Buffer, int32_t Count) {
    int64_t N = Count;
    // With capacity 100 and position 90, a write of 20 moves 10; from position 110 N is -10 and
    // nothing moves.
    if (FPosition + Count > FCapacity) N = FCapacity - FPosition;
    if (FPosition < 0 || N < 0) return 0;
    std::memmove(FMemory + FPosition, Buffer, static_cast<size_t>(N));
    FPosition += N;
    if (FPosition > FSize) FSize = FPosition;
    return static_cast<int32_t>(N);
}

void TMemoryStreamEx::SetSize(int64_t NewSize) {
    const int64_t OldPosition = FPosition;
    if (NewSize <= FCapacity) FSize = NewSize;
    // Shrinking from 100 to 50 with the position at 80 leaves it at 50.
    if (OldPosition > NewSize) Seek(0, soEnd);
}

}  // namespace zeridez
