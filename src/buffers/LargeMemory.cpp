/*
 * Blocks of 4 MiB and up get 2 MiB alignment and huge-page advice; smaller ones come from plain
 * malloc.
 */
#include "buffers/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace zeridez {

namespace {
constexpr size_t HugePage = size_t{2} << 20;
}  // namespace

void* AllocateLarge(size_t Length) {
    // malloc(0) may return null, which a caller would take for out of memory.
    if (Length < HugePageThreshold) return std::malloc(Length ? Length : 1);
    const size_t Rounded = (Length + HugePage - 1) / HugePage * HugePage;
    void* Memory = std::aligned_alloc(HugePage, Rounded);
    if (Memory) AdviseHugePages(Memory, Rounded);
    return Memory;
}

void AdviseHugePages(void* Address, size_t Length) {
    if (Length < HugePageThreshold) return;
    const auto Start = reinterpret_cast<uintptr_t>(Address);
    // The start rounds up and the end down, so the advice never reaches neighbouring memory.
    const uintptr_t First = (Start + HugePage - 1) / HugePage * HugePage;
    const uintptr_t Last = (Start + Length) / HugePage * HugePage;
    if (Last > First) madvise(reinterpret_cast<void*>(First), Last - First, MADV_HUGEPAGE);
}

}  // namespace zeridez
