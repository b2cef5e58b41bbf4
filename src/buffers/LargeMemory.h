// Large buffers on huge pages.
//
// The encoder's input steps and decoded chunks and the decoder's block data
// are hundreds of mebibytes that the kernel copies input into and out of.  On 4 KiB pages
// those copies spend about half their time on page-table walks; asking for
// transparent huge pages halves it.  The advice is only advice: where huge
// pages are off or unavailable nothing changes but speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zeridez {

// From this size on, a buffer is worth huge pages.
constexpr size_t HugePageThreshold = size_t{4} << 20;

// Uninitialised memory of Length bytes, aligned for huge pages when large;
// nullptr when there is none.  Release with std::free, or hold it in
// TLargeBytes.
void* AllocateLarge(size_t Length);

struct TFreeDeleter {
    void operator()(uint8_t* Memory) const { std::free(Memory); }
};
using TLargeBytes = std::unique_ptr<uint8_t[], TFreeDeleter>;

// Advises huge pages for the whole huge pages inside [Address, Address + Length),
// for a range of at least HugePageThreshold bytes.
void AdviseHugePages(void* Address, size_t Length);

}  // namespace zeridez
