// TSignatureIndex: finds the positions of the input where a waiting database
// stream may begin, at a cost that does not grow with the size of the
// database.
//
// A stream can begin at position p only if the 8 bytes at p equal the first 8
// bytes of its signature (its prefix).  Testing a filter of prefixes at every
// position would touch the filter once per input byte; the index avoids most
// of that with a second, sampled filter:
//  - positions are taken in aligned blocks of Stride (16 to 64) positions,
//    and the sample of a block is the first position after it (an aligned
//    8-byte read that never straddles a cache line);
//  - a stream that begins at p in a block has its signature bytes at offset
//    j = sample - p (1 <= j <= Stride) under the sample, so the sample gram
//    (the 8 bytes at the sample) equals the signature's gram at offset j;
//  - the gram filter holds the grams at offsets 1 to Stride of every
//    waiting signature.  A block whose sample fails it holds no stream start
//    and is skipped whole; only the blocks that pass are probed at every
//    position, against the prefix filter and then the prefix table.
// So on input unlike the signatures the cost is one probe per Stride
// positions; on input that passes every sample (long runs of a byte that the
// signatures also contain) it falls back to one probe per position.
//
// The prefix table maps a prefix to the streams that have it, in database
// order.  A found stream is dropped (`Drop`): it leaves the table's live
// count, which `MarkCandidates` and `Lookup` honour; its filter bits stay,
// which only costs probes that come back empty.
//
// Threads: `MarkCandidates` only reads the index and may run on many threads
// at once over disjoint words; `Build` and `Drop` run while it does not.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "database/Database.h"

namespace zeridez {

class TSignatureIndex {
public:
    // Indexes every stream of Database that has a chunk record.
    void Build(const TDatabase& Database);

    // No stream is waiting any more: searching can only fail.
    bool Empty() const { return LiveStreams == 0; }

    // For every position p in [FirstWord * 64, EndWord * 64) below
    // SearchEnd, sets bit p % 64 of Words[p / 64] if a waiting stream's whole
    // signature may begin at p, and clears it otherwise.  A marked position
    // always holds a waiting stream's prefix; a position that holds the first
    // 72 bytes of a waiting signature is always marked.  Bits of positions at
    // or past SearchEnd are cleared.  Reads the bytes of Data below
    // min(EndWord * 64, SearchEnd) + 72, which the caller must hold.
    void MarkCandidates(const uint8_t* Data, int64_t FirstWord, int64_t EndWord, int64_t SearchEnd,
                        uint64_t* Words) const;

    // The streams whose prefix is Prefix, in database order, found or not;
    // empty once all of them are found.
    std::span<const int32_t> Lookup(uint64_t Prefix) const;

    // Stream (a database index) has been found; it takes no further part.
    void Drop(int32_t Stream);

    static uint64_t PrefixOf(const uint8_t* Bytes) {
        uint64_t Value;
        std::memcpy(&Value, Bytes, sizeof Value);
        return Value;
    }

private:
    struct TSlot {
        uint64_t Prefix = 0;
        uint32_t First = 0;  // into Members
        uint32_t Count = 0;  // 0: empty slot
        uint32_t Live = 0;   // members not yet dropped
    };

    const TSlot* Find(uint64_t Prefix) const;
    bool PrefixWaits(const uint8_t* At) const;

    int Stride = 64;                 // positions per block, a power of two dividing 64
    std::vector<uint64_t> GramBits;  // filter of the grams under a sample
    int GramShift = 64;
    std::vector<uint64_t> PrefixBits;  // filter of the prefixes
    int PrefixShift = 64;
    std::vector<TSlot> Slots;  // open addressing, power-of-two length
    int SlotShift = 64;
    std::vector<int32_t> Members;  // stream indices grouped by prefix, database order within
    std::vector<int32_t> SlotOf;   // stream index -> slot, -1 when not indexed
    int64_t LiveStreams = 0;
};

}  // namespace zeridez
