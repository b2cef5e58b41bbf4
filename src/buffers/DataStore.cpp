#include "buffers/DataStore.h"

#include "buffers/LargeMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zeridez {

TDataStore::TDataStore(TStream& Input, bool Overlapping, int32_t Count, int32_t Size)
    : Source(Input), Overlap(Overlapping), ViewCount(Count), ViewSize(Size) {
    const int64_t BlockLength = (ViewCount + (Overlap ? 1 : 0)) * ViewSize;
    // Never zeroed: the fill writes every byte a view presents.
    Block = static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(std::max<int64_t>(BlockLength, 0))));
    if (!Block) throw std::bad_alloc();
    try {
        BlockStream = std::make_unique<TMemoryStreamEx>(Block, BlockLength);
        BlockStream->SetSize(BlockLength);
        const int64_t ViewCapacity = Overlap ? 2 * ViewSize : ViewSize;
        for (int64_t I = 0; I < ViewCount; ++I) {
            Views.push_back(std::make_unique<TMemoryStreamEx>(Block + I * ViewSize, ViewCapacity));
            // The first Next adds K*S, which brings view i to i*S.
            Offsets.push_back(I * ViewSize - ViewCount * ViewSize);
        }
    } catch (...) {
        Views.clear();
        BlockStream.reset();
        std::free(Block);
        throw;
    }
}

TDataStore::~TDataStore() {
    Views.clear();
    BlockStream.reset();
    std::free(Block);
}

void TDataStore::Fill() {
    // The source writes straight into the block at the append position: the
    // same bytes in the same order as staging them, one copy fewer per byte.
    TMemoryStreamEx& Stream = *BlockStream;
    const int64_t BlockLength = Stream.Length();
    int64_t Filled = Stream.Position();
    while (Filled < BlockLength) {
        const int32_t Request = static_cast<int32_t>(std::min<int64_t>(TransferSize, BlockLength - Filled));
        const int32_t Got = Source.Read(Block + Filled, Request);
        if (Got <= 0) {
            SourceEnded = true;
            if (!Overlap) Done = true;
            break;
        }
        Filled += Got;  // a short read is no end: ask again
    }
    Stream.SetPosition(Filled);
}

void TDataStore::Next() {
    const int64_t Advance = ViewCount * ViewSize;
    for (auto& Offset : Offsets) Offset += Advance;
    TMemoryStreamEx& Stream = *BlockStream;
    if (!Overlap) {
        Stream.SetPosition(0);
    } else if (First) {
        Stream.SetPosition(0);
        First = false;
    } else {
        // Keep what lies past K*S: the upper half becomes the lower half.
        const int64_t Kept = std::min(ViewSize, std::max<int64_t>(0, Stream.Position() - Advance));
        std::memmove(Block, Block + Advance, static_cast<size_t>(Kept));
        Stream.SetPosition(Kept);
    }
    // Once the source has reported its end it is not asked again: a source
    // that would deliver more after its end (a terminal, a reopened FIFO)
    // must not have bytes taken that no step presents.
    if (Overlap && SourceEnded)
        Done = true;
    else
        Fill();
    const int64_t Valid = Stream.Position();
    const int64_t ViewLength = Overlap ? 2 * ViewSize : ViewSize;
    for (int64_t I = 0; I < ViewCount; ++I)
        Views[static_cast<size_t>(I)]->SetSize(std::min(ViewLength, std::max<int64_t>(0, Valid - I * ViewSize)));
}

}  // namespace zeridez
