#include "buffers/MemoryStream.h"

#include "buffers/LargeMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zeridez {

namespace {
// Storage is handed out in whole pages' worth so small growths coalesce.
constexpr int64_t Granule = 4096;
}  // namespace

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::Reserve(int64_t Needed, bool Exact) {
    if (Needed <= FCapacity) return;
    if (Needed < 0 || static_cast<uint64_t>(Needed) > SIZE_MAX - Granule) throw std::bad_alloc();
    // Appends grow by half again so that a run of writes costs amortised
    // constant time; an explicit size asks for what it names.
    int64_t Wanted = Exact ? Needed : std::max(Needed, FCapacity + FCapacity / 2);
    Wanted = (Wanted + Granule - 1) / Granule * Granule;
    void* Grown = std::realloc(FMemory, static_cast<size_t>(Wanted));
    if (!Grown) throw std::bad_alloc();
    FMemory = static_cast<uint8_t*>(Grown);
    FCapacity = Wanted;
    AdviseHugePages(FMemory, static_cast<size_t>(Wanted));
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0 || FSize - FPosition <= 0) return 0;
    const int64_t N = std::min<int64_t>(Count, FSize - FPosition);
    std::memmove(Buffer, FMemory + FPosition, static_cast<size_t>(N));
    FPosition += N;
    return static_cast<int32_t>(N);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    const int64_t End = FPosition + Count;
    if (End > FSize) Reserve(End, false);
    std::memmove(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = End;
    FSize = std::max(FSize, End);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    FPosition = Origin == soBeginning ? Offset : Origin == soCurrent ? FPosition + Offset : FSize + Offset;
    return FPosition;
}

uint8_t* TMemoryStream::Release(int64_t Keep) {
    uint8_t* Memory = FMemory;
    const int64_t Capacity = FCapacity;
    FMemory = nullptr;
    FSize = FPosition = FCapacity = 0;
    if (!Memory || Keep <= 0) {
        std::free(Memory);
        return nullptr;
    }
    // Cutting a block short moves nothing; the bytes past Keep go back.
    if (Keep < Capacity)
        if (void* Cut = std::realloc(Memory, static_cast<size_t>(Keep))) Memory = static_cast<uint8_t*>(Cut);
    return Memory;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    Reserve(NewSize, true);
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

}  // namespace zeridez
