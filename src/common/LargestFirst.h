// TLargestFirst: a queue that hands out its largest item first, and of
// items of equal size the one queued first.
//
// Both pipelines give their workers the longest job first, so that the long
// recompressions start early and a run does not end on one large job on one
// processor.  The queue does no locking of its own: it lives under the lock
// of the pipeline that owns it, beside the state it is queued with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace zeridez {

template <typename TItem>
class TLargestFirst {
public:
    bool Empty() const { return Heap.empty(); }
    size_t Count() const { return Heap.size(); }

    void Push(int64_t Size, TItem Item) {
        Heap.push_back(TEntry{Size, NextSequence++, std::move(Item)});
        std::push_heap(Heap.begin(), Heap.end(), Before);
    }

    // The largest item, the earliest of equal ones; only when not empty.
    TItem Pop() {
        std::pop_heap(Heap.begin(), Heap.end(), Before);
        TItem Item = std::move(Heap.back().Item);
        Heap.pop_back();
        return Item;
    }

    // Drops every item Drop says yes to; the others keep their order.
    // Returns how many went.
    template <typename TDrop>
    size_t RemoveIf(TDrop Drop) {
        const auto Kept =
            std::remove_if(Heap.begin(), Heap.end(), [&](const TEntry& Entry) { return Drop(Entry.Item); });
        const auto Removed = static_cast<size_t>(Heap.end() - Kept);
        if (Removed == 0) return 0;
        Heap.erase(Kept, Heap.end());
        std::make_heap(Heap.begin(), Heap.end(), Before);
        return Removed;
    }

private:
    struct TEntry {
        int64_t Size;
        uint64_t Sequence;  // order of arrival, for ties
        TItem Item;
    };

    // The heap's order: A comes out after B.
    static bool Before(const TEntry& A, const TEntry& B) {
        return A.Size != B.Size ? A.Size < B.Size : A.Sequence > B.Sequence;
    }

    std::vector<TEntry> Heap;
    uint64_t NextSequence = 0;
};

}  // namespace zeridez
