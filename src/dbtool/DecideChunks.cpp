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
// read.  A linked fast frame's replayed blocks are decided in passes of
// their own (TReplayWalk): the walk's thread decodes a pass into one window
// of at most DictionaryBudget plain bytes and the warm-up before them, then
// each worker compresses claimed blocks after their histories, which it
// reads from the window; per worker that is a history, its block and their
// bounds (about 2 x (4 MiB + 512 KiB) at most, for 4 MiB blocks).  The
// fixed-output clusters that rebuild only reading ahead are tried in a last
// pass, once every other chunk is decided: each worker holds in its two
// buffers the chunk's plain bytes with the FixedOutputAhead bytes after them
// (a cluster's packed bytes are at most FixedOutputTarget, so at most
// MaxExpansion x 4 KiB + 1 KiB, about 1 MiB), and first the next chunk's
// plain bytes (its record's size, at most its block limit) then the
// recompression, with the 1 KiB it reads of them copied aside.
#include "dbtool/DecideChunks.h"

#include <algorithm>
#include <array>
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

// Work(Index, Buffers) for every Index below Count, each once, on at most
// Workers threads of the pool, each with buffers of its own.
template <class TWork>
void RunClaimed(int64_t Count, int32_t Workers, TWork&& Work) {
    if (Count <= 0) return;
    TWorkerPool<TCheckBuffers> Pool(std::min<int64_t>(Workers, Count));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, TCheckBuffers& Buffers) {
        for (int64_t Index = Counter.Claim(); Index < Count; Index = Counter.Claim()) Work(Index, Buffers);
    });
}

void RunChunkJobs(const uint8_t* Data, std::vector<TChunkJob>& Jobs, int32_t Workers) {
    if (Jobs.empty()) return;
    // Largest first: the pass lasts at least as long as its largest chunk, so
    // that one starts at once and the small ones fill in around it.
    std::stable_sort(Jobs.begin(), Jobs.end(),
                     [](const TChunkJob& A, const TChunkJob& B) { return A.Chunk->PackedSize > B.Chunk->PackedSize; });
    RunClaimed(static_cast<int64_t>(Jobs.size()), Workers, [&](int64_t Index, TCheckBuffers& Buffers) {
        TChunkJob& Job = Jobs[static_cast<size_t>(Index)];
        const std::optional<TSetting> Setting =
            DecideChunk(Data, *Job.Chunk, Buffers, Job.Likely,
                        {Job.Dictionary.data(), static_cast<int32_t>(Job.Dictionary.size())}, Job.OpensLinked);
        if (Job.Found) *Job.Found = Setting;
    });
    Jobs.clear();
}

// Walks a linked stream in order, decoding each block after the plain bytes
// before it, and hands every linked block to the jobs with its dictionary.
// A stored block is kept as a row of its plain bytes, the dictionary of the
// block after it.  A block that cannot be kept (not decodable, made another
// way) breaks the chain: the linked blocks after it are Linked, and in a stream
// whose first block is made at a fast level but cannot start a replay
// (TReplayWalk) every linked block is LinkedFast.  Nothing is decoded past a
// break.
class TLinkedWalk {
public:
    TLinkedWalk(const uint8_t* Data, TFoundStream& Stream) : FData(Data), FStream(Stream) {}

    // Goes on from where it stopped until Budget bytes of dictionaries are
    // queued; false once the stream is done.
    bool Step(std::vector<TChunkJob>& Jobs, int64_t& Budget) {
        const std::optional<TSetting> Likely = LinkedLikely(FStream.Setting);
        // A fast stream whose first block cannot start a replay.
        const bool FastStream = FStream.Setting && FStream.Setting->FastCompressor();
        for (; FNext < FStream.Chunks.size() && Budget > 0; ++FNext) {
            TFoundChunk& Chunk = FStream.Chunks[FNext];
            if (Chunk.Fate == TChunkFate::Stored && !FastStream) {
                // A row of its plain bytes, the dictionary of the block after it.
                KeepStored(Chunk, FNext == 0);
                continue;
            }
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
    // A stored block kept as the stored setting (as its stream's first
    // block, or not): its packed bytes are its plain bytes, and their end is
    // the tail.
    void KeepStored(TFoundChunk& Chunk, bool First) {
        Chunk.Fate = TChunkFate::Kept;
        Chunk.Type =
            SettingType({ESettingForm::PlainBlock, First ? ESettingMode::StoredFirst : ESettingMode::Stored, 1});
        Chunk.UnpackedSize = Chunk.PackedSize;
        Chunk.ScanKeepsPlain = true;
        const uint8_t* const End = FData + Chunk.Offset + Chunk.PackedSize;
        FTail.assign(End - std::min<int64_t>(Chunk.PackedSize, LinkedDictionarySize), End);
        FChain = true;
    }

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

// The fresh-stream setting that a linked fast stream's first block, kept
// with First, starts a replay as: First itself, or for the one-shot fast
// compressor (which makes the same bytes from 65,547 plain bytes on) the
// fresh stream at its acceleration where that rebuilds the block too.  None
// where the stream is not fast or no fresh-stream setting rebuilds it.
std::optional<TSetting> ReplayStart(const uint8_t* Data, const TFoundChunk& First, const TSetting& Setting,
                                    const uint8_t* Plain, TCheckBuffers& Buffers) {
    if (Setting.Mode == ESettingMode::FreshFast) return Setting;
    const TSetting Fresh{ESettingForm::PlainBlock, ESettingMode::FreshFast, Setting.Parameter};
    if (Setting.Mode != ESettingMode::Fast || !Fresh.Valid()) return std::nullopt;
    if (!Rebuilds(Fresh, {}, Plain, First.UnpackedSize, Data + First.Offset, First.PackedSize, Buffers.Packed))
        return std::nullopt;
    return Fresh;
}

// The two ways of replaying a stream that begins with a fresh-stream fast
// block, in the order the search tries them.
std::vector<TSetting> ReplayCandidates(const TSetting& Start) {
    return {TSetting{ESettingForm::PlainBlock, ESettingMode::ReplayedFast, Start.Parameter},
            TSetting{ESettingForm::PlainBlock, ESettingMode::ReplayedFastBuffers, Start.Parameter}};
}

// Walks a linked stream whose first block is the fast compressor's, or
// whose first blocks are stored and whose first compressed block is found
// replayed after them, and decides its later blocks as replayed ones: each
// after its history, the blocks before it that ReplayHistory takes over the
// types decided for them.
//
// The blocks are decoded in order into one window of plain bytes back to
// back, as much as a pass's budget holds, and then decided on all
// processors at once, each block's history taken as if every block before
// it in the pass were kept with the stream's replayed setting.  The walk
// then checks that guess in order: up to the first block that the setting
// does not rebuild it is what the rule gives.  That block is searched with
// the history it has (FindSetting), and kept only with a setting whose own
// history by the rule is that one; past it the guesses are dropped, and the
// walk goes on from the block after it with what it was kept with, or, not
// kept, marks the rest of the stream Linked: no replayed block reaches past
// a block without a record.  Which replayed setting a stream goes on with
// is decided on the first pass, where the one-buffer and the block-buffer
// replays may both rebuild the first blocks.
//
// The window keeps, between passes, the blocks that the next block's
// history may reach (LongReplayWarmUp bytes back, or to the stream's first
// block).  The jobs read the window and never change it.
class TReplayWalk {
public:
    TReplayWalk(const uint8_t* Data, TFoundStream& Stream, int32_t Workers)
        : FData(Data), FStream(Stream), FWorkers(Workers) {}

    // False where the stream's first block cannot start a replay: the
    // stream is left for TLinkedWalk.
    bool Starts(TCheckBuffers& Buffers) {
        TFoundChunk& First = FStream.Chunks.front();
        if (!First.AfterPrevious && First.Fate == TChunkFate::Stored) return StartsStored(Buffers);
        if (First.AfterPrevious || First.Fate != TChunkFate::Kept || !FStream.Setting ||
            !FStream.Setting->FastCompressor() || First.Type == ChunkSubBlocks)
            return false;
        if (!Decode(First)) return false;
        FStart = ReplayStart(FData, First, *FStream.Setting, FPlain.data(), Buffers);
        if (!FStart) return false;
        FReplaced = FStart->Mode != FStream.Setting->Mode;
        FTypes.push_back(SettingType(*FStart));
        FNext = 1;
        return true;
    }

    // Decodes and decides the next pass of blocks, at most Budget plain
    // bytes; false once the stream is done.
    bool Step(int64_t Budget, TCheckBuffers& Buffers) {
        Trim();
        const size_t From = FSizes.size();
        const size_t FirstChunk = FNext;
        // Room for the pass at once, so that the window is not copied as it
        // grows (twice its size for a moment): a pass decodes past Budget by
        // one block at most, and no further than the stream.
        const int64_t Limit = FStream.Chunks.front().PlainLimit;
        const auto Left = static_cast<int64_t>(FStream.Chunks.size() - FNext) * Limit;
        FPlain.reserve(FPlain.size() + static_cast<size_t>(std::min(Budget + Limit, Left)));
        int64_t Decoded = 0;
        while (FNext < FStream.Chunks.size() && !FBroken && Decoded < Budget) {
            TFoundChunk& Chunk = FStream.Chunks[FNext];
            if (Chunk.AfterPrevious && Chunk.Fate == TChunkFate::Stored) {
                // A history goes on through a stored block, which stands as
                // a row of its plain bytes.
                KeepStored(Chunk);
                Decoded += Chunk.UnpackedSize;
                ++FNext;
                continue;
            }
            if (!Chunk.AfterPrevious || Chunk.Fate != TChunkFate::Pending) {
                // Another stream's first block, or one that cannot be kept.
                FBroken = true;
                break;
            }
            if (!Decode(Chunk)) {
                Chunk.Fate = TChunkFate::Undecodable;
                FBroken = true;
                ++FNext;
                break;
            }
            FTypes.push_back(ChunkRejected);
            Decoded += Chunk.UnpackedSize;
            ++FNext;
        }
        // The window's blocks From on are the chunks FirstChunk on.
        const size_t Count = FSizes.size() - From;
        bool Stopped = false;
        for (size_t Done = 0; Done < Count; ++Done) {
            Done += Decide(FirstChunk + Done, From + Done, Count - Done);
            if (Done == Count) break;
            if (!Fail(FirstChunk + Done, From + Done, Buffers)) {
                Stopped = true;
                break;
            }
        }
        if (FReplaced && FSetting) {
            // The first block starts the replay that the blocks after it need.
            FStream.Chunks.front().Type = SettingType(*FStart);
            FStream.Setting = FStart;
            FReplaced = false;
        }
        if (Stopped || FBroken) {
            // Nothing after a block without a record has a history.
            for (size_t I = FirstChunk; I < FStream.Chunks.size(); ++I)
                if (FStream.Chunks[I].AfterPrevious && FStream.Chunks[I].Fate == TChunkFate::Pending)
                    FStream.Chunks[I].Fate = TChunkFate::Linked;
            FNext = FStream.Chunks.size();
        }
        return FNext < FStream.Chunks.size();
    }

private:
    // A stream whose first blocks are stored has no setting of its own to
    // start from: its first compressed block is searched after them, and a
    // replayed setting found there, with the stored blocks its history by
    // the rule, starts the replay at its acceleration.  Nothing changes
    // where none is.
    bool StartsStored(TCheckBuffers& Buffers) {
        const std::vector<TFoundChunk>& Chunks = FStream.Chunks;
        size_t Count = 1;  // stored blocks at the start
        int64_t Bytes = Chunks[0].PackedSize;
        while (Count < Chunks.size() && Chunks[Count].AfterPrevious && Chunks[Count].Fate == TChunkFate::Stored)
            Bytes += Chunks[Count++].PackedSize;
        if (Count == Chunks.size() || Bytes > ReplayHistoryLimit) return false;
        const TFoundChunk& Next = Chunks[Count];
        if (!Next.AfterPrevious || Next.Fate != TChunkFate::Pending) return false;
        std::vector<uint8_t> Plain;
        std::vector<int32_t> Sizes;
        std::vector<TTypeCode> Types;
        for (size_t I = 0; I < Count; ++I) {
            const uint8_t* const Stored = FData + Chunks[I].Offset;
            Plain.insert(Plain.end(), Stored, Stored + Chunks[I].PackedSize);
            Sizes.push_back(Chunks[I].PackedSize);
            Types.push_back(
                SettingType({ESettingForm::PlainBlock, I == 0 ? ESettingMode::StoredFirst : ESettingMode::Stored, 1}));
        }
        // Stored blocks continue any replay: its history is the same at
        // every acceleration of the searched families.
        const int32_t Rows = ReplayHistory(
            TSetting{ESettingForm::PlainBlock, ESettingMode::ReplayedFast, 1},
            [&](int32_t J) -> std::optional<std::pair<TTypeCode, int64_t>> {
                if (static_cast<size_t>(J) > Count) return std::nullopt;
                return std::pair{Types[Count - static_cast<size_t>(J)], int64_t{Sizes[Count - static_cast<size_t>(J)]}};
            });
        if (Rows < 0) return false;
        const auto Total = static_cast<int32_t>(Plain.size());
        Plain.resize(Plain.size() + static_cast<size_t>(Next.PlainLimit));
        const int32_t Window = std::min(Total, LinkedDictionarySize);
        const int Made = Lz4DecompressSafeUsingDict(
            reinterpret_cast<const char*>(FData + Next.Offset), reinterpret_cast<char*>(Plain.data()) + Total,
            Next.PackedSize, Next.PlainLimit, reinterpret_cast<const char*>(Plain.data()) + Total - Window, Window);
        if (Made < 0) return false;
        int32_t From = Total;
        for (int32_t J = 0; J < Rows; ++J) From -= Sizes[Count - 1 - static_cast<size_t>(J)];
        std::optional<TSetting> Found;
        try {
            Found = FindSetting(
                ESettingForm::PlainBlock, Plain.data() + Total, Made, FData + Next.Offset, Next.PackedSize,
                {Plain.data() + From, Total - From, Sizes.data() + (Count - static_cast<size_t>(Rows)), Rows},
                Buffers.Packed);
        } catch (...) {
            return false;
        }
        if (!Found || !Found->Replayed()) return false;
        // Which of the two replays the stream goes on with, the first pass
        // decides, as after a compressed first block.
        FStart = TSetting{ESettingForm::PlainBlock, ESettingMode::FreshFast, Found->Parameter};
        for (size_t I = 0; I < Count; ++I) KeepStored(FStream.Chunks[I]);
        Keep(FStream.Chunks[0], 0, TSetting{ESettingForm::PlainBlock, ESettingMode::StoredFirst, 1});
        FStream.Setting = TSetting{ESettingForm::PlainBlock, ESettingMode::StoredFirst, 1};
        FNext = Count;
        return true;
    }

    // The number of window blocks before block Block that its history holds
    // under Setting, or -1; the blocks not yet decided count as Guess.
    int32_t HistoryOf(const TSetting& Setting, size_t Block, TTypeCode Guess) const {
        return ReplayHistory(Setting, [&](int32_t J) -> std::optional<std::pair<TTypeCode, int64_t>> {
            if (static_cast<size_t>(J) > Block) return std::nullopt;
            const size_t At = Block - static_cast<size_t>(J);
            return std::pair{FTypes[At] == ChunkRejected ? Guess : FTypes[At], int64_t{FSizes[At]}};
        });
    }

    // The history of Rows blocks before window block Block.
    TDictionary History(size_t Block, int32_t Rows) const {
        const size_t First = Block - static_cast<size_t>(Rows);
        return {FPlain.data() + FOffsets[First], static_cast<int32_t>(FOffsets[Block] - FOffsets[First]),
                FSizes.data() + First, Rows};
    }

    // Whether the encoder's scan takes the chunk at window block Block
    // after Before and Setting rebuilds it.  The scan's decode gives the
    // bytes the window holds; the window's copy is the one compressed, as
    // it lies right behind its history (a one-buffer replay then copies
    // nothing).
    bool RebuildsAt(const TFoundChunk& Chunk, size_t Block, const TSetting& Setting, TDictionary Before,
                    TCheckBuffers& Buffers) const {
        const uint8_t* Packed = FData + Chunk.Offset;
        try {
            const TTakenChunk Taken =
                TakeChunk(Packed, Chunk.PackedSize, Chunk.PackedSize, FSizes[Block], Setting, Before, Buffers.Plain);
            if (Taken.Verdict != TTakeVerdict::Candidate) return false;
            return Rebuilds(Setting, Before, FPlain.data() + FOffsets[Block], FSizes[Block], Packed, Chunk.PackedSize,
                            Buffers.Packed);
        } catch (...) {
            return false;
        }
    }

    void Keep(TFoundChunk& Chunk, size_t Block, const TSetting& Setting) {
        Chunk.Fate = TChunkFate::Kept;
        Chunk.Type = SettingType(Setting);
        Chunk.ScanKeepsPlain = true;
        FTypes[Block] = Chunk.Type;
    }

    // A stored block onto the window's end, kept as the stored setting: its
    // packed bytes are its plain bytes, and the scan takes it so.
    void KeepStored(TFoundChunk& Chunk) {
        const size_t Before = FPlain.size();
        FPlain.insert(FPlain.end(), FData + Chunk.Offset, FData + Chunk.Offset + Chunk.PackedSize);
        FOffsets.push_back(static_cast<int64_t>(Before));
        FSizes.push_back(Chunk.PackedSize);
        FTypes.push_back(ChunkRejected);
        Chunk.UnpackedSize = Chunk.PackedSize;
        Keep(Chunk, FSizes.size() - 1, TSetting{ESettingForm::PlainBlock, ESettingMode::Stored, 1});
    }

    // How many of the Count chunks from Chunk on (window blocks from Block
    // on) Setting rebuilds before the first it does not, each after the
    // history the rule gives if the ones before it are kept so; tried on all
    // processors.
    size_t Rebuilt(const TSetting& Setting, size_t Chunk, size_t Block, size_t Count) const {
        const TTypeCode Guess = SettingType(Setting);
        std::vector<uint8_t> Made(Count, 0);
        RunClaimed(static_cast<int64_t>(Count), FWorkers, [&](int64_t Index, TCheckBuffers& Buffers) {
            const size_t At = Block + static_cast<size_t>(Index);
            // A stored block is kept already.
            if (FTypes[At] != ChunkRejected) {
                Made[static_cast<size_t>(Index)] = 1;
                return;
            }
            const int32_t Rows = HistoryOf(Setting, At, Guess);
            Made[static_cast<size_t>(Index)] =
                Rows >= 0 &&
                RebuildsAt(FStream.Chunks[Chunk + static_cast<size_t>(Index)], At, Setting, History(At, Rows), Buffers);
        });
        return static_cast<size_t>(std::find(Made.begin(), Made.end(), 0) - Made.begin());
    }

    // Keeps the Count chunks from Chunk on (window blocks from Block on)
    // that FSetting rebuilds, up to the first it does not, and returns their
    // number, the stored blocks among them kept already.  The stream's first
    // replayed block chooses FSetting: of the two replays, the one that
    // rebuilds the most blocks of the pass, since both may rebuild the first
    // blocks alike.
    size_t Decide(size_t Chunk, size_t Block, size_t Count) {
        size_t Kept = 0;
        if (FSetting) {
            Kept = Rebuilt(*FSetting, Chunk, Block, Count);
        } else {
            size_t Most = 0;  // replayed blocks among them
            for (const TSetting& Setting : ReplayCandidates(*FStart)) {
                const size_t Made = Rebuilt(Setting, Chunk, Block, Count);
                const auto Replayed = static_cast<size_t>(
                    std::count(FTypes.begin() + static_cast<std::ptrdiff_t>(Block),
                               FTypes.begin() + static_cast<std::ptrdiff_t>(Block + Made), ChunkRejected));
                Kept = std::max(Kept, Made);
                if (Replayed > Most) {
                    Most = Replayed;
                    Kept = Made;
                    FSetting = Setting;
                }
                if (Made == Count) break;
            }
        }
        for (size_t I = 0; I < Kept; ++I)
            if (FTypes[Block + I] == ChunkRejected) Keep(FStream.Chunks[Chunk + I], Block + I, *FSetting);
        return Kept;
    }

    // The chunk at window block Block, which the stream's setting does not
    // rebuild after the history the rule gives it: searched with that
    // history.  Kept with a replayed setting whose history by the rule is
    // the same (the stream then goes on with it), or a linked HC level
    // whose dictionary is the block right before it; else LinkedFast.
    // Returns whether it is kept and later blocks may still be.
    bool Fail(size_t Index, size_t Block, TCheckBuffers& Buffers) {
        TFoundChunk& Chunk = FStream.Chunks[Index];
        // First the same replay after a longer warm-up: the few blocks the
        // shorter one misses nearly all rebuild so, and each one kept keeps
        // the histories of the blocks after it.
        for (const TSetting& Short : FSetting ? std::vector<TSetting>{*FSetting} : ReplayCandidates(*FStart)) {
            const TSetting Long = LongerWarmUp(Short);
            const int32_t LongRows = HistoryOf(Long, Block, ChunkRejected);
            if (LongRows >= 0 && RebuildsAt(Chunk, Block, Long, History(Block, LongRows), Buffers)) {
                Keep(Chunk, Block, Long);
                if (!FSetting) FSetting = Short;
                return true;
            }
        }
        // The history the stream's setting gives it.  Before one is chosen
        // the block is the one right after the stream's first, whose history
        // is that block for either replay.
        const int32_t Rows = FSetting ? HistoryOf(*FSetting, Block, ChunkRejected)
                                      : HistoryOf(ReplayCandidates(*FStart).front(), Block, ChunkRejected);
        Chunk.Fate = TChunkFate::LinkedFast;
        if (Rows < 0) return false;
        const TDictionary Before = History(Block, Rows);
        try {
            const uint8_t* Packed = FData + Chunk.Offset;
            const std::optional<TSetting> Found =
                FindSetting(ESettingForm::PlainBlock, FPlain.data() + FOffsets[Block], FSizes[Block], Packed,
                            Chunk.PackedSize, Before, Buffers.Packed);
            if (!Found) return false;
            // A linked HC block's dictionary is the block before it alone.
            const bool Fits = Found->Replayed()
                                  ? HistoryOf(*Found, Block, ChunkRejected) == Rows
                                  : Found->Linked() && (Rows == 1 || FSizes[Block - 1] >= LinkedDictionarySize);
            const TDictionary Used = Found->Replayed() ? Before : History(Block, 1);
            if (!Fits || !RebuildsAt(Chunk, Block, *Found, Used, Buffers)) return false;
            Keep(Chunk, Block, *Found);
            if (!Found->Replayed()) return false;
            FSetting = Found;
            return true;
        } catch (...) {
            return false;
        }
    }

    // Decodes Chunk after the last LinkedDictionarySize bytes of the window
    // (a stream's first block after none) onto the window's end.
    bool Decode(TFoundChunk& Chunk) {
        const size_t Before = FPlain.size();
        const size_t Window = std::min<size_t>(Before, LinkedDictionarySize);
        FPlain.resize(Before + static_cast<size_t>(Chunk.PlainLimit));
        const int Made = Lz4DecompressSafeUsingDict(
            reinterpret_cast<const char*>(FData + Chunk.Offset), reinterpret_cast<char*>(FPlain.data() + Before),
            Chunk.PackedSize, Chunk.PlainLimit, reinterpret_cast<const char*>(FPlain.data() + Before - Window),
            static_cast<int>(Window));
        if (Made < 0) {
            FPlain.resize(Before);
            return false;
        }
        FPlain.resize(Before + static_cast<size_t>(Made));
        if (Chunk.AfterPrevious) Chunk.UnpackedSize = Made;
        FOffsets.push_back(static_cast<int64_t>(Before));
        FSizes.push_back(Made);
        return true;
    }

    // Drops the window's blocks that no later block's history reaches.
    void Trim() {
        size_t Drop = 0;
        auto Rest = static_cast<int64_t>(FPlain.size());
        while (Drop + 1 < FSizes.size() && Rest - FSizes[Drop] >= LongReplayWarmUp) Rest -= FSizes[Drop++];
        if (Drop == 0) return;
        const auto Bytes = static_cast<size_t>(FOffsets[Drop]);
        FPlain.erase(FPlain.begin(), FPlain.begin() + static_cast<std::ptrdiff_t>(Bytes));
        FSizes.erase(FSizes.begin(), FSizes.begin() + static_cast<std::ptrdiff_t>(Drop));
        FTypes.erase(FTypes.begin(), FTypes.begin() + static_cast<std::ptrdiff_t>(Drop));
        FOffsets.erase(FOffsets.begin(), FOffsets.begin() + static_cast<std::ptrdiff_t>(Drop));
        for (int64_t& Offset : FOffsets) Offset -= static_cast<int64_t>(Bytes);
    }

    const uint8_t* FData;
    TFoundStream& FStream;
    int32_t FWorkers;
    // The fresh-stream setting of the stream's first block; after a stored
    // first block, the one of the acceleration found after it.
    std::optional<TSetting> FStart;
    std::optional<TSetting> FSetting;  // the replayed setting the stream goes on with
    bool FReplaced = false;            // the first block was kept one-shot and starts the replay as FStart
    bool FBroken = false;              // a block that ends every history was met
    size_t FNext = 0;                  // the next chunk to decode
    // The window: plain bytes of its blocks back to back, and for each block
    // its offset there, its size and its decided type (ChunkRejected while
    // undecided).
    std::vector<uint8_t> FPlain;
    std::vector<int64_t> FOffsets;
    std::vector<int32_t> FSizes;
    std::vector<TTypeCode> FTypes;
};

// ---- fixed-output clusters reading ahead

// Whether Next can be the record after Chunk reading ahead, as the encoder
// takes one: a plain block standing on its own whose type is neither linked
// nor replayed, from Chunk's end on and within the input of the step that
// takes Chunk.
bool ReadsAheadFrom(const TFoundChunk& Chunk, const TFoundChunk& Next) {
    if (Next.AfterPrevious || Next.Offset < Chunk.Offset + Chunk.PackedSize) return false;
    if (!StepPlaceOf(Chunk.Offset).Holds(Next.Offset + Next.PackedSize - Chunk.Offset)) return false;
    const std::optional<TSetting> Setting = ParseSettingType(Next.Type);
    return Setting && Setting->Form == ESettingForm::PlainBlock && !Setting->Linked() && !Setting->Replayed();
}

bool ReadsAhead(const TFoundChunk& Chunk) {
    const std::optional<TSetting> Setting = ParseSettingType(Chunk.Type);
    return Setting && Setting->ReadsAhead();
}

// A chunk tried reading ahead: one that differs, stands on its own, is a
// plain block as found whose plain bytes the scan keeps, and fits a cluster
// (a fixed-output call writes no more).
bool MayReadAhead(const TFoundChunk& Chunk) {
    return Chunk.Fate == TChunkFate::Differs && !Chunk.AfterPrevious && Chunk.Type == ChunkPlainBlock &&
           Chunk.ScanKeepsPlain && Chunk.PackedSize <= FixedOutputTarget;
}

// The HC level a stream's differing chunks are tried reading ahead at: in a
// stream of fixed-output HC clusters (by its decided setting, or the one its
// maker is known to use), the level most of its kept HC chunks have, fixed
// output or plain (at 12 the two often make the same bytes, and the stream's
// first chunk then decides plain HC 12); the known one where none is kept.
// None for any other stream.
std::optional<int> AheadLevel(const TFoundStream& Stream) {
    const auto FixedHC = [](const std::optional<TSetting>& Setting) {
        return Setting && Setting->Form == ESettingForm::PlainBlock && Setting->Mode == ESettingMode::FixedOutputHC;
    };
    if (!FixedHC(Stream.Setting) && !FixedHC(Stream.Likely)) return std::nullopt;
    std::array<int64_t, MaxHCLevel + 1> Levels{};
    for (const TFoundChunk& Chunk : Stream.Chunks) {
        if (Chunk.Fate != TChunkFate::Kept || Chunk.AfterPrevious) continue;
        const std::optional<TSetting> Setting = ParseSettingType(Chunk.Type);
        if (Setting && Setting->Form == ESettingForm::PlainBlock &&
            (Setting->Mode == ESettingMode::HC || Setting->Mode == ESettingMode::FixedOutputHC) &&
            Setting->Parameter >= 1 && Setting->Parameter <= MaxHCLevel)
            ++Levels[static_cast<size_t>(Setting->Parameter)];
    }
    const auto Most = std::max_element(Levels.begin(), Levels.end());
    if (*Most > 0) return static_cast<int>(Most - Levels.begin());
    return (FixedHC(Stream.Setting) ? Stream.Setting : Stream.Likely)->Parameter;
}

// One chunk to try reading ahead, with what the try reads of the chunk after
// it copied in: the workers write the chunks of other jobs meanwhile.
struct TAheadJob {
    TFoundChunk* Chunk = nullptr;
    TSetting Setting;
    int64_t NextOffset = 0;
    int32_t NextPackedSize = 0;
    int32_t NextUnpackedSize = 0;
    std::optional<TSetting> NextSetting;  // as the encoder reads the next record's type
    bool Rebuilt = false;
};

// Whether the job's setting rebuilds its chunk from its plain bytes and the
// first FixedOutputAhead plain bytes of the next chunk, each taken as the
// encoder takes it: the next one first into Packed, then the chunk's own
// into Plain with those bytes after them.
bool RebuildsReadingAhead(const uint8_t* Data, const TAheadJob& Job, TCheckBuffers& Buffers) {
    try {
        const TTakenChunk Next =
            TakeChunk(Data + Job.NextOffset, Job.NextPackedSize, Job.NextPackedSize, Job.NextUnpackedSize,
                      Job.NextSetting, {}, Buffers.Packed, EPlainSize::AtMost);
        if (Next.Verdict != TTakeVerdict::Candidate) return false;
        const int32_t Ahead = std::min(FixedOutputAhead, Next.UnpackedSize);
        std::array<uint8_t, FixedOutputAhead> After;
        std::memcpy(After.data(), Buffers.Packed.Memory(), static_cast<size_t>(Ahead));
        const TFoundChunk& Chunk = *Job.Chunk;
        const uint8_t* Packed = Data + Chunk.Offset;
        const TTakenChunk Own = TakeChunk(Packed, Chunk.PackedSize, Chunk.PackedSize, Chunk.UnpackedSize, Job.Setting,
                                          {}, Buffers.Plain, EPlainSize::AtMost);
        if (Own.Verdict != TTakeVerdict::Candidate) return false;
        Buffers.Plain.SetSize(int64_t{Own.UnpackedSize} + Ahead);
        std::memcpy(Buffers.Plain.Memory() + Own.UnpackedSize, After.data(), static_cast<size_t>(Ahead));
        return Rebuilds(Job.Setting, {}, Buffers.Plain.Memory(), Own.UnpackedSize + Ahead, Packed, Chunk.PackedSize,
                        Buffers.Packed);
    } catch (...) {
        return false;
    }
}

// The chunks reading ahead of Stream whose next chunk gets no record, or
// cannot be read ahead from, go back to what they were before: Differs, of
// the type they were found with.  From the stream's end, so that one that
// goes back takes the one before it along.
void BreakReadingAhead(TFoundStream& Stream, bool All) {
    for (size_t I = Stream.Chunks.size(); I-- > 0;) {
        TFoundChunk& Chunk = Stream.Chunks[I];
        if (Chunk.Fate != TChunkFate::Kept || !ReadsAhead(Chunk)) continue;
        const bool Followed = I + 1 < Stream.Chunks.size() && GetsRecord(Stream.Chunks[I + 1], All) &&
                              ReadsAheadFrom(Chunk, Stream.Chunks[I + 1]);
        if (Followed) continue;
        Chunk.Fate = TChunkFate::Differs;
        Chunk.Type = ChunkPlainBlock;
    }
}

// Tries every chunk that MayReadAhead, in a stream with an AheadLevel, whose
// next chunk is kept and can be read ahead from, or is tried itself (a run
// of clusters that each need the one after); the chunks it rebuilds are kept
// reading ahead, those whose next chunk ends up not kept go back.
void KeepReadingAhead(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers) {
    std::vector<TAheadJob> Jobs;
    for (TFoundStream& Stream : Streams) {
        const std::optional<int> Level = AheadLevel(Stream);
        if (!Level) continue;
        const TSetting Setting{ESettingForm::PlainBlock, ESettingMode::FixedOutputHCAhead, *Level};
        for (size_t I = 0; I + 1 < Stream.Chunks.size(); ++I) {
            TFoundChunk& Chunk = Stream.Chunks[I];
            const TFoundChunk& Next = Stream.Chunks[I + 1];
            if (!MayReadAhead(Chunk) || !ReadsAheadFrom(Chunk, Next)) continue;
            if (Next.Fate != TChunkFate::Kept && !MayReadAhead(Next)) continue;
            Jobs.push_back({&Chunk, Setting, Next.Offset, Next.PackedSize, Next.UnpackedSize,
                            RecordSetting(Next.Type, ETypeTable::Settings)});
        }
    }
    if (Jobs.empty()) return;
    RunClaimed(static_cast<int64_t>(Jobs.size()), Workers, [&](int64_t Index, TCheckBuffers& Buffers) {
        TAheadJob& Job = Jobs[static_cast<size_t>(Index)];
        Job.Rebuilt = RebuildsReadingAhead(Data, Job, Buffers);
    });
    for (const TAheadJob& Job : Jobs)
        if (Job.Rebuilt) {
            Job.Chunk->Fate = TChunkFate::Kept;
            Job.Chunk->Type = SettingType(Job.Setting);
        }
    for (TFoundStream& Stream : Streams) BreakReadingAhead(Stream, false);
}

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
    // Then the linked chunks, each after the plain bytes before it, or in a
    // fast stream after its history.
    TCheckBuffers Buffers;
    for (TFoundStream& Stream : Streams) {
        if (std::none_of(Stream.Chunks.begin(), Stream.Chunks.end(), [](const TFoundChunk& Chunk) {
                return Chunk.AfterPrevious && Chunk.Fate == TChunkFate::Pending;
            }))
            continue;
        if (TReplayWalk Replay(Data, Stream, Workers); Replay.Starts(Buffers)) {
            while (Replay.Step(DictionaryBudget, Buffers)) {
            }
            continue;
        }
        TLinkedWalk Walk(Data, Stream);
        for (bool More = true; More;) {
            int64_t Budget = DictionaryBudget;
            More = Walk.Step(Jobs, Budget);
            RunChunkJobs(Data, Jobs, Workers);
        }
    }
    // Last the fixed-output clusters that rebuild only with bytes of the
    // chunk after them, once every chunk's fate is known.
    KeepReadingAhead(Data, Streams, Workers);
}

void BreakLinks(std::vector<TFoundStream>& Streams, bool All) {
    // Reading ahead first: a chunk before a linked one goes back whatever
    // becomes of that one, and one that goes back breaks a linked one after
    // it.
    for (TFoundStream& Stream : Streams) BreakReadingAhead(Stream, All);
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
        for (size_t I = 0; I < Stream.Chunks.size(); ++I) {
            TFoundChunk& Chunk = Stream.Chunks[I];
            if (!GetsRecord(Chunk, All) || !Chunk.ScanKeepsPlain) continue;
            const TStepPlace Place = StepPlaceOf(Chunk.Offset);
            if (Place.Step != Step) {
                Step = Place.Step;
                Kept = 0;
            }
            // A chunk reading ahead keeps the bytes it reads of the next one
            // after its own.
            const int64_t Bytes =
                Chunk.UnpackedSize + (ReadsAhead(Chunk) && I + 1 < Stream.Chunks.size()
                                          ? std::min(FixedOutputAhead, Stream.Chunks[I + 1].UnpackedSize)
                                          : 0);
            // As in the encoder, a chunk past the limit gets no row and
            // leaves room for smaller ones after it.
            if (Kept + Bytes > Limit) {
                Chunk.Fate = TChunkFate::StepFull;
                continue;
            }
            Kept += Bytes;
        }
}

}  // namespace zeridez::dbtool
