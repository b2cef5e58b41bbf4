// The keep rule, applied as the encoder applies it.
//
// A record is worth writing only if the encoder, meeting the chunk, would
// keep it; so each chunk goes through the codec's keep rule, the same two
// calls the encoder makes: TakeChunk as its scan takes a chunk into a row,
// with the chunk's own bytes as what is readable, and Rebuilds as its
// verification keeps a row.
//
// A plain block's own size is not in the file (frames give only the block
// limit), so it is first decoded once with room for the limit; the size it
// decodes to is the one the record will carry, and the rule is then applied
// to that record.
//
// The encoder's steps bound what it keeps beyond the rule: where a chunk lies
// against the step's input is set before anything is decoded (see Add.cpp);
// the decoded bytes a step keeps for the rebuild check are counted here, once
// every chunk is decided, in file order as the scan meets them.
//
// Threads: one pass of the worker pool.  Each worker claims chunks one at a
// time through the claim counter and writes only the chunk it claimed and its
// own two buffers (the plain bytes and the recompression: at most the block
// limit and its bound each, so 2 x (8 MiB + its bound) per worker for frames,
// and a sub-block run's own size for runs).  The file is only read.
#include "dbtool/Reproduce.h"

#include <algorithm>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Lz4Binding.h"
#include "common/Process.h"
#include "common/WorkerPool.h"

namespace zeridez::dbtool {

namespace {

bool EncoderKeeps(const uint8_t* Packed, TFoundChunk& Chunk, TCheckBuffers& Buffers) {
    const std::optional<TSetting> Setting = RecordSetting(Chunk.Type, ETypeTable::Level12);
    const TTakenChunk Taken =
        TakeChunk(Packed, Chunk.PackedSize, Chunk.PackedSize, Chunk.UnpackedSize, Setting, {}, Buffers.Plain);
    Chunk.Candidate = Taken.Verdict == TTakeVerdict::Candidate;
    return Chunk.Candidate &&
           Rebuilds(*Setting, {}, Buffers.Plain.Memory(), Taken.UnpackedSize, Packed, Taken.PackedSize, Buffers.Packed);
}

}  // namespace

void DecideChunk(const uint8_t* Data, TFoundChunk& Chunk, TCheckBuffers& Buffers) {
    const uint8_t* Packed = Data + Chunk.Offset;
    try {
        if (Chunk.Type == ChunkPlainBlock) {
            if (Buffers.Plain.Length() < Chunk.PlainLimit) Buffers.Plain.SetSize(Chunk.PlainLimit);
            const int Made =
                Lz4DecompressSafe(reinterpret_cast<const char*>(Packed),
                                  reinterpret_cast<char*>(Buffers.Plain.Memory()), Chunk.PackedSize, Chunk.PlainLimit);
            if (Made < 0) {
                Chunk.Fate = TChunkFate::Undecodable;
                return;
            }
            Chunk.UnpackedSize = Made;
        }
        Chunk.Fate = EncoderKeeps(Packed, Chunk, Buffers) ? TChunkFate::Kept : TChunkFate::Differs;
    } catch (...) {
        Chunk.Fate = TChunkFate::Differs;
    }
}

void DecideChunks(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers) {
    std::vector<TFoundChunk*> Pending;
    for (TFoundStream& Stream : Streams)
        for (TFoundChunk& Chunk : Stream.Chunks)
            if (Chunk.Fate == TChunkFate::Pending) Pending.push_back(&Chunk);
    if (Pending.empty()) return;
    // Largest first: the pass lasts at least as long as its largest chunk, so
    // that one starts at once and the small ones fill in around it.
    std::stable_sort(Pending.begin(), Pending.end(),
                     [](const TFoundChunk* A, const TFoundChunk* B) { return A->PackedSize > B->PackedSize; });
    TWorkerPool<TCheckBuffers> Pool(std::min<int64_t>(Workers, static_cast<int64_t>(Pending.size())));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, TCheckBuffers& Buffers) {
        for (;;) {
            const int64_t Index = Counter.Claim();
            if (Index >= static_cast<int64_t>(Pending.size())) return;
            DecideChunk(Data, *Pending[static_cast<size_t>(Index)], Buffers);
        }
    });
}

bool GetsRecord(const TFoundChunk& Chunk, bool All) {
    return Chunk.Fate == TChunkFate::Kept || (All && Chunk.Fate == TChunkFate::Differs);
}

void LimitStepScratch(std::vector<TFoundStream>& Streams, bool All, int64_t Limit) {
    int64_t Step = -1;
    int64_t Kept = 0;
    for (TFoundStream& Stream : Streams)
        for (TFoundChunk& Chunk : Stream.Chunks) {
            if (!GetsRecord(Chunk, All) || !Chunk.Candidate) continue;
            const TStepPlace Place = StepPlaceOf(Chunk.Offset);
            if (Place.Step != Step) {
                Step = Place.Step;
                Kept = 0;
            }
            // As in the encoder, a chunk past the limit gets no row and
            // leaves room for smaller ones after it.
            if (Kept + Chunk.UnpackedSize > Limit) {
                Chunk.Fate = TChunkFate::StepFull;
                continue;
            }
            Kept += Chunk.UnpackedSize;
        }
}

}  // namespace zeridez::dbtool
