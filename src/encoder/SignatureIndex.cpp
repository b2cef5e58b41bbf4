// Sizes: the stride shrinks as the database grows, because every stream puts
// Stride grams into the gram filter and the filter must stay sparse; about 64
// filter bits per entry (between 64 Ki bits and 32 Mi bits) keeps a sample of
// random input passing it about once in 64, while the filter stays in the
// last-level cache.  The prefix filter has about 256 bits per prefix; it is
// probed only inside the blocks that pass, and its hits are confirmed in the
// prefix table before they are reported.
#include "encoder/SignatureIndex.h"

#include <algorithm>
#include <bit>

namespace zeridez {

namespace {

constexpr uint64_t GramMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t PrefixMultiplier = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t SlotMultiplier = 0xD6E8FEB86659FD93ull;

constexpr int MinFilterBits = 16;
constexpr int MaxGramBits = 25;
constexpr int MaxPrefixBits = 23;

int CeilLog2(uint64_t Value) { return Value <= 1 ? 0 : 64 - std::countl_zero(Value - 1); }

int StrideFor(size_t Streams) {
    if (Streams <= 1024) return 64;
    if (Streams <= 32768) return 32;
    return 16;
}

inline bool FilterHas(const uint64_t* Bits, int Shift, uint64_t Multiplier, uint64_t Value) {
    const uint64_t Hash = (Value * Multiplier) >> Shift;
    return (Bits[Hash >> 6] >> (Hash & 63)) & 1;
}

inline void FilterAdd(std::vector<uint64_t>& Bits, int Shift, uint64_t Multiplier, uint64_t Value) {
    const uint64_t Hash = (Value * Multiplier) >> Shift;
    Bits[Hash >> 6] |= uint64_t{1} << (Hash & 63);
}

}  // namespace

void TSignatureIndex::Build(const TDatabase& Database) {
    SlotOf.assign(Database.size(), -1);
    auto Prefix = [&](int32_t Index) { return PrefixOf(Database[static_cast<size_t>(Index)].Signature); };
    // Streams with a chunk record, sorted by prefix; the stable sort over
    // increasing indices keeps database order within a prefix.
    std::vector<int32_t> Order;
    for (size_t I = 0; I < Database.size(); ++I)
        if (!Database[I].Chunks.empty()) Order.push_back(static_cast<int32_t>(I));
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) { return Prefix(A) < Prefix(B); });
    Members = Order;
    LiveStreams = static_cast<int64_t>(Order.size());

    size_t Groups = 0;
    for (size_t I = 0; I < Order.size(); ++I)
        if (I == 0 || Prefix(Order[I]) != Prefix(Order[I - 1])) ++Groups;

    Stride = StrideFor(Order.size());
    const int Gram = std::clamp(CeilLog2(Order.size() * static_cast<size_t>(Stride)) + 6, MinFilterBits, MaxGramBits);
    GramShift = 64 - Gram;
    GramBits.assign(size_t{1} << (Gram - 6), 0);
    const int PrefixFilter = std::clamp(CeilLog2(Groups) + 8, MinFilterBits, MaxPrefixBits);
    PrefixShift = 64 - PrefixFilter;
    PrefixBits.assign(size_t{1} << (PrefixFilter - 6), 0);
    // At most half the slots in use keeps probe chains short.
    const int SlotBits = std::max(1, CeilLog2(Groups) + 1);
    SlotShift = 64 - SlotBits;
    Slots.assign(size_t{1} << SlotBits, TSlot{});

    for (const int32_t Index : Order) {
        const uint8_t* Signature = Database[static_cast<size_t>(Index)].Signature;
        for (int Offset = 1; Offset <= Stride; ++Offset)
            FilterAdd(GramBits, GramShift, GramMultiplier, PrefixOf(Signature + Offset));
    }
    for (size_t I = 0; I < Order.size();) {
        const uint64_t Key = Prefix(Order[I]);
        size_t End = I + 1;
        while (End < Order.size() && Prefix(Order[End]) == Key) ++End;
        FilterAdd(PrefixBits, PrefixShift, PrefixMultiplier, Key);
        size_t Slot = static_cast<size_t>((Key * SlotMultiplier) >> SlotShift);
        while (Slots[Slot].Count != 0) Slot = (Slot + 1) & (Slots.size() - 1);
        const auto Count = static_cast<uint32_t>(End - I);
        Slots[Slot] = TSlot{Key, static_cast<uint32_t>(I), Count, Count};
        for (size_t M = I; M < End; ++M) SlotOf[static_cast<size_t>(Order[M])] = static_cast<int32_t>(Slot);
        I = End;
    }
}

const TSignatureIndex::TSlot* TSignatureIndex::Find(uint64_t Prefix) const {
    if (Slots.empty()) return nullptr;
    size_t Slot = static_cast<size_t>((Prefix * SlotMultiplier) >> SlotShift);
    for (;;) {
        const TSlot& Entry = Slots[Slot];
        if (Entry.Count == 0) return nullptr;
        if (Entry.Prefix == Prefix) return &Entry;
        Slot = (Slot + 1) & (Slots.size() - 1);
    }
}

bool TSignatureIndex::PrefixWaits(const uint8_t* At) const {
    const uint64_t Prefix = PrefixOf(At);
    if (!FilterHas(PrefixBits.data(), PrefixShift, PrefixMultiplier, Prefix)) return false;
    const TSlot* Entry = Find(Prefix);
    return Entry && Entry->Live > 0;
}

void TSignatureIndex::MarkCandidates(const uint8_t* Data, int64_t FirstWord, int64_t EndWord, int64_t SearchEnd,
                                     uint64_t* Words) const {
    const uint64_t* Grams = GramBits.data();
    for (int64_t W = FirstWord; W < EndWord; ++W) {
        const int64_t Base = W * 64;
        uint64_t Word = 0;
        for (int Block = 0; Block < 64 && Base + Block < SearchEnd; Block += Stride) {
            const int64_t Start = Base + Block;
            if (!FilterHas(Grams, GramShift, GramMultiplier, PrefixOf(Data + Start + Stride))) continue;
            const int Valid = static_cast<int>(std::min<int64_t>(Stride, SearchEnd - Start));
            for (int I = 0; I < Valid; ++I)
                if (PrefixWaits(Data + Start + I)) Word |= uint64_t{1} << (Block + I);
        }
        Words[W] = Word;
    }
}

std::span<const int32_t> TSignatureIndex::Lookup(uint64_t Prefix) const {
    const TSlot* Entry = Find(Prefix);
    if (!Entry || Entry->Live == 0) return {};
    return {Members.data() + Entry->First, Entry->Count};
}

void TSignatureIndex::Drop(int32_t Stream) {
    if (Stream < 0 || static_cast<size_t>(Stream) >= SlotOf.size()) return;
    int32_t& Slot = SlotOf[static_cast<size_t>(Stream)];
    if (Slot < 0) return;
    --Slots[static_cast<size_t>(Slot)].Live;
    --LiveStreams;
    Slot = -1;
}

}  // namespace zeridez
