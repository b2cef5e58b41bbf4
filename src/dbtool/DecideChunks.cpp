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
// 2 x (64 MiB + its bound) at most for raw blocks, whose limit is their
// stated size, and a sub-block run's own size for runs).  The file is only
// read.
#include "dbtool/DecideChunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Lz4Binding.h"
#include "common/Process.h"
#include "common/WorkerPool.h"

namespace zeridez::dbtool {

namespace {

// Dictionaries held for one pass of linked chunks; past it the chunks found
// so far are decided before the walk goes on.
constexpr int64_t DictionaryBudget = int64_t{256} << 20;

// The settings to try first on a chunk: Likely, and for a linked block the
// same level in the other way of handing over the dictionary, the one a
// frame's last, partial block is made with first.
std::vector<TSetting> FirstTries(const std::optional<TSetting>& Likely, const TFoundChunk& Chunk, bool OpensLinked) {
    // Without a hint, level 12 whole: the search's prefix filter can turn it
    // down on blocks whose bytes several levels make alike (tiled data), and
    // a level-12 stream must get exactly the records that level 12 rebuilds.
    // The first block of a linked stream is next likeliest the frame API's
    // default, fast 1 from a fresh stream, tried after the one-shot fast 1
    // that makes the same bytes for large blocks.
    if (!Likely && Chunk.AfterPrevious) return {};
    if (!Likely && OpensLinked && Chunk.Type == ChunkPlainBlock)
        return {TSetting{ESettingForm::PlainBlock, ESettingMode::HC, CompressionLevel},
                TSetting{ESettingForm::PlainBlock, ESettingMode::Fast, 1},
                TSetting{ESettingForm::PlainBlock, ESettingMode::FreshFast, 1}};
    if (!Likely)
        return {TSetting{Chunk.Type == ChunkSubBlocks ? ESettingForm::SubBlocks : ESettingForm::PlainBlock,
                         ESettingMode::HC, CompressionLevel}};
    if (!Chunk.AfterPrevious) return {*Likely};
    TSetting Separate{ESettingForm::PlainBlock, ESettingMode::LinkedHC, Likely->Parameter};
    TSetting Contiguous{ESettingForm::PlainBlock, ESettingMode::LinkedHCContiguous, Likely->Parameter};
    if (Chunk.UnpackedSize < Chunk.PlainLimit) std::swap(Separate, Contiguous);
    return {Separate, Contiguous};
}

// The setting that decides a linked chunk: a linked level of the stream's HC
// setting; none for a stream whose first block was not made by HC.
std::optional<TSetting> LinkedLikely(const std::optional<TSetting>& Setting) {
    if (!Setting || Setting->FastCompressor()) return std::nullopt;
    return TSetting{ESettingForm::PlainBlock, ESettingMode::LinkedHC, Setting->Parameter};
}

struct TChunkJob {
    TFoundChunk* Chunk = nullptr;
    std::optional<TSetting> Likely;
    std::vector<uint8_t> Dictionary;
    std::optional<TSetting>* Found = nullptr;  // where the setting goes, for a stream's first chunk
    bool OpensLinked = false;                  // the first chunk of a stream whose next chunks are linked
};

void RunChunkJobs(const uint8_t* Data, std::vector<TChunkJob>& Jobs, int32_t Workers) {
    if (Jobs.empty()) return;
    // Largest first: the pass lasts at least as long as its largest chunk, so
    // that one starts at once and the small ones fill in around it.
    std::stable_sort(Jobs.begin(), Jobs.end(),
                     [](const TChunkJob& A, const TChunkJob& B) { return A.Chunk->PackedSize > B.Chunk->PackedSize; });
    TWorkerPool<TCheckBuffers> Pool(std::min<int64_t>(Workers, static_cast<int64_t>(Jobs.size())));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, TCheckBuffers& Buffers) {
        for (;;) {
            const int64_t Index = Counter.Claim();
            if (Index >= static_cast<int64_t>(Jobs.size())) return;
            TChunkJob& Job = Jobs[static_cast<size_t>(Index)];
            const std::optional<TSetting> Setting =
                DecideChunk(Data, *Job.Chunk, Buffers, Job.Likely,
                            {Job.Dictionary.data(), static_cast<int32_t>(Job.Dictionary.size())}, Job.OpensLinked);
            if (Job.Found) *Job.Found = Setting;
        }
    });
    Jobs.clear();
}

// Walks a linked stream in order, decoding each block after the plain bytes
// before it, and hands every linked block to the jobs with its dictionary.
// A block that cannot be kept (stored, not decodable, made another way)
// breaks the chain: the linked blocks after it are Linked, and in a stream
// whose first block is made at a fast level every linked block is
// LinkedFast.  Nothing is decoded past a break.
class TLinkedWalk {
public:
    TLinkedWalk(const uint8_t* Data, TFoundStream& Stream) : FData(Data), FStream(Stream) {}

    // Goes on from where it stopped until Budget bytes of dictionaries are
    // queued; false once the stream is done.
    bool Step(std::vector<TChunkJob>& Jobs, int64_t& Budget) {
        const std::optional<TSetting> Likely = LinkedLikely(FStream.Setting);
        const bool FastStream = FStream.Setting && FStream.Setting->FastCompressor();
        for (; FNext < FStream.Chunks.size() && Budget > 0; ++FNext) {
            TFoundChunk& Chunk = FStream.Chunks[FNext];
            if (!Chunk.AfterPrevious) {
                // Decided already: its plain bytes matter only if it is kept.
                FChain = Chunk.Fate == TChunkFate::Kept && Decode(Chunk, {});
                continue;
            }
            if (Chunk.Fate != TChunkFate::Pending) {
                FChain = false;
                continue;
            }
            if (FastStream) {
                Chunk.Fate = TChunkFate::LinkedFast;
                FChain = false;
                continue;
            }
            if (!FChain) {
                Chunk.Fate = TChunkFate::Linked;
                continue;
            }
            std::vector<uint8_t> Before = std::move(FTail);
            FChain = Decode(Chunk, Before);
            if (!FChain) {
                Chunk.Fate = TChunkFate::Undecodable;
                continue;
            }
            Budget -= static_cast<int64_t>(Before.size());
            Jobs.push_back({&Chunk, Likely, std::move(Before), nullptr});
        }
        return FNext < FStream.Chunks.size();
    }

private:
    // Decodes Chunk after Before into the tail; for a linked block also its
    // size.
    bool Decode(TFoundChunk& Chunk, const std::vector<uint8_t>& Before) {
        std::vector<uint8_t> Plain(Before);
        Plain.resize(Before.size() + static_cast<size_t>(Chunk.PlainLimit));
        const int Made = Lz4DecompressSafeUsingDict(
            reinterpret_cast<const char*>(FData + Chunk.Offset), reinterpret_cast<char*>(Plain.data() + Before.size()),
            Chunk.PackedSize, Chunk.PlainLimit, reinterpret_cast<const char*>(Before.data()),
            static_cast<int>(Before.size()));
        if (Made < 0) return false;
        if (Chunk.AfterPrevious) Chunk.UnpackedSize = Made;
        // A linked block goes on to be decided; it is in the chain while that
        // is pending, and BreakLinks cuts what follows one that is not kept.
        const size_t End = Before.size() + static_cast<size_t>(Made);
        const size_t From = End - std::min<size_t>(End, LinkedDictionarySize);
        FTail.assign(Plain.begin() + static_cast<std::ptrdiff_t>(From),
                     Plain.begin() + static_cast<std::ptrdiff_t>(End));
        FChain = true;
        return true;
    }

    const uint8_t* FData;
    TFoundStream& FStream;
    size_t FNext = 0;
    bool FChain = false;
    std::vector<uint8_t> FTail;
};

}  // namespace

std::optional<TSetting> DecideChunk(const uint8_t* Data, TFoundChunk& Chunk, TCheckBuffers& Buffers,
                                    const std::optional<TSetting>& Likely, TDictionary Dictionary, bool OpensLinked) {
    const uint8_t* Packed = Data + Chunk.Offset;
    const ESettingForm Shape = Chunk.Type == ChunkSubBlocks ? ESettingForm::SubBlocks : ESettingForm::PlainBlock;
    const TChunkFate Differs = Chunk.AfterPrevious ? TChunkFate::LinkedDiffers : TChunkFate::Differs;
    try {
        if (!Chunk.AfterPrevious && Chunk.Type == ChunkPlainBlock) {
            if (Buffers.Plain.Length() < Chunk.PlainLimit) Buffers.Plain.SetSize(Chunk.PlainLimit);
            const int Made =
                Lz4DecompressSafe(reinterpret_cast<const char*>(Packed),
                                  reinterpret_cast<char*>(Buffers.Plain.Memory()), Chunk.PackedSize, Chunk.PlainLimit);
            if (Made < 0) {
                Chunk.Fate = TChunkFate::Undecodable;
                return std::nullopt;
            }
            Chunk.UnpackedSize = Made;
        }
        // Taken as the encoder takes it: every setting of one form decodes
        // alike, a linked one after its dictionary.
        const std::optional<TSetting> Taking =
            Chunk.AfterPrevious ? TSetting{ESettingForm::PlainBlock, ESettingMode::LinkedHC, CompressionLevel}
                                : RecordSetting(Chunk.Type, ETypeTable::Level12);
        const TTakenChunk Taken = TakeChunk(Packed, Chunk.PackedSize, Chunk.PackedSize, Chunk.UnpackedSize, Taking,
                                            Dictionary, Buffers.Plain);
        Chunk.ScanKeepsPlain = Taken.Verdict == TTakeVerdict::Candidate;
        if (!Chunk.ScanKeepsPlain) {
            Chunk.Fate = Chunk.AfterPrevious ? TChunkFate::Undecodable : TChunkFate::Differs;
            return std::nullopt;
        }
        const int32_t PlainSize = Taken.UnpackedSize;
        const uint8_t* Plain = Buffers.Plain.Memory();
        const auto Keep = [&](const TSetting& Setting) {
            Chunk.Fate = TChunkFate::Kept;
            Chunk.Type = SettingType(Setting);
            return Setting;
        };
        for (const TSetting& Setting : FirstTries(Likely, Chunk, OpensLinked))
            if (Rebuilds(Setting, Dictionary, Plain, PlainSize, Packed, Chunk.PackedSize, Buffers.Packed))
                return Keep(Setting);
        // The search proves a sub-block setting on the first sub-block only.
        const std::optional<TSetting> Found =
            FindSetting(Shape, Plain, PlainSize, Packed, Chunk.PackedSize, Dictionary, Buffers.Packed);
        if (Found && Rebuilds(*Found, Dictionary, Plain, PlainSize, Packed, Chunk.PackedSize, Buffers.Packed))
            return Keep(*Found);
        Chunk.Fate = Differs;
    } catch (...) {
        Chunk.Fate = Differs;
    }
    return std::nullopt;
}

void DecideChunks(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers) {
    // First each stream's first chunk that stands on its own, which finds the
    // stream's setting.
    std::vector<TChunkJob> Jobs;
    std::vector<TFoundChunk*> Firsts(Streams.size(), nullptr);
    for (size_t I = 0; I < Streams.size(); ++I)
        for (TFoundChunk& Chunk : Streams[I].Chunks)
            if (Chunk.Fate == TChunkFate::Pending && !Chunk.AfterPrevious) {
                const bool OpensLinked = std::any_of(Streams[I].Chunks.begin(), Streams[I].Chunks.end(),
                                                     [](const TFoundChunk& Each) { return Each.AfterPrevious; });
                Jobs.push_back({&Chunk, Streams[I].Likely, {}, &Streams[I].Setting, OpensLinked});
                Firsts[I] = &Chunk;
                break;
            }
    RunChunkJobs(Data, Jobs, Workers);
    // Then every other chunk that stands on its own, with that setting first.
    for (size_t I = 0; I < Streams.size(); ++I) {
        TFoundStream& Stream = Streams[I];
        const std::optional<TSetting> Likely = Stream.Setting ? Stream.Setting : Stream.Likely;
        for (TFoundChunk& Chunk : Stream.Chunks)
            if (Chunk.Fate == TChunkFate::Pending && !Chunk.AfterPrevious && &Chunk != Firsts[I])
                Jobs.push_back({&Chunk, Likely, {}, nullptr});
    }
    RunChunkJobs(Data, Jobs, Workers);
    // Then the linked chunks, each after the plain bytes before it.
    for (TFoundStream& Stream : Streams) {
        if (std::none_of(Stream.Chunks.begin(), Stream.Chunks.end(), [](const TFoundChunk& Chunk) {
                return Chunk.AfterPrevious && Chunk.Fate == TChunkFate::Pending;
            }))
            continue;
        TLinkedWalk Walk(Data, Stream);
        for (bool More = true; More;) {
            int64_t Budget = DictionaryBudget;
            More = Walk.Step(Jobs, Budget);
            RunChunkJobs(Data, Jobs, Workers);
        }
    }
}

void BreakLinks(std::vector<TFoundStream>& Streams, bool All) {
    for (TFoundStream& Stream : Streams)
        for (size_t I = 0; I < Stream.Chunks.size(); ++I) {
            TFoundChunk& Chunk = Stream.Chunks[I];
            if (!Chunk.AfterPrevious || !GetsRecord(Chunk, All)) continue;
            if (I == 0 || !GetsRecord(Stream.Chunks[I - 1], All)) Chunk.Fate = TChunkFate::Linked;
        }
}

bool GetsRecord(const TFoundChunk& Chunk, bool All) {
    return Chunk.Fate == TChunkFate::Kept || (All && Chunk.Fate == TChunkFate::Differs);
}

void LimitStepScratch(std::vector<TFoundStream>& Streams, bool All, int64_t Limit) {
    int64_t Step = -1;
    int64_t Kept = 0;
    for (TFoundStream& Stream : Streams)
        for (TFoundChunk& Chunk : Stream.Chunks) {
            if (!GetsRecord(Chunk, All) || !Chunk.ScanKeepsPlain) continue;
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
