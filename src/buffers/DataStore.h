// TDataStore: the input window.
//
// Turns a forward-only source (standard input, often a pipe) into large
// in-memory steps.  The window owns one block, allocated once and never moved,
// resized or cleared, and shows parts of it as views (TMemoryStreamEx), each
// with the absolute input offset of its first byte.
//
// With `Overlap` a view is two view sizes long and every step advances the
// input by ViewCount x ViewSize bytes: with one view, the upper half of a step
// comes again as the lower half of the next.  A stream that starts in the
// lower half can be read to its end in the upper half without any carry logic
// here; keeping track of what was already emitted is the user's business.
//
// Invariants after the n-th `Next` (K views of S bytes, P valid bytes):
//  - Offset(i) = i*S + (n-1)*K*S, and the block's first P bytes are the input
//    from Offset(0) on, without gaps;
//  - view i holds min(2S, max(0, P - i*S)) bytes with Overlap (min(S, ...)
//    without); bytes at or past P are stale and belong to no view;
//  - every view's memory is 2S long with Overlap, so a reader may look up to S
//    bytes past any position below S of a view without leaving the block;
//  - view addresses are fixed for the life of the window.
//
// The user's loop: while (!Done) { Next(); process the views; }.  The step in
// which `Next` sets `Done` is still processed: it holds the last bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "buffers/MemoryStreamEx.h"
#include "buffers/Stream.h"

namespace zeridez {

class TDataStore {
public:
    // Largest request handed to the source at a time.
    static constexpr int32_t TransferSize = 65536;

    // Allocates the block; reads nothing (the first Next fills it).  The
    // source is not owned.
    TDataStore(TStream& Source, bool Overlap, int32_t ViewCount, int32_t ViewSize);
    ~TDataStore();
    TDataStore(const TDataStore&) = delete;
    TDataStore& operator=(const TDataStore&) = delete;

    void Next();
    TMemoryStreamEx& View(int32_t Index) { return *Views[static_cast<size_t>(Index)]; }
    int64_t Offset(int32_t Index) const { return Offsets[static_cast<size_t>(Index)]; }

    // True once the current step is the last one.
    bool Done = false;

private:
    void Fill();

    TStream& Source;
    bool Overlap;
    int64_t ViewCount;
    int64_t ViewSize;
    uint8_t* Block = nullptr;
    std::unique_ptr<TMemoryStreamEx> BlockStream;
    std::vector<std::unique_ptr<TMemoryStreamEx>> Views;
    std::vector<int64_t> Offsets;
    bool First = true;
    bool SourceEnded = false;
};

}  // namespace zeridez
