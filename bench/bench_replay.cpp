// The replay pool, the yardstick of linked frames at a fast level: every
// replayed row's rebuild (the blocks of its history compressed in turn, then
// the row itself) as an independent job on all processors, largest first,
// with no step or block barriers and no I/O.
//
//   bench_replay INPUT [PROCESSORS] [--full] [--warm-up W[,W...]]
//
// Takes the LZ4 frames of INPUT straight from the bytes (zeridez-db's frame
// reader, every block decoded, a linked one after the 64 KiB before it), so
// it needs no database and measures what the rule itself costs.  Then, before
// any timing and on all processors, frame by frame, it decides each block as
// `add` does for these frames: a stored block as a stored row (the first of
// its stream or not), which a later block's history may hold; a frame's
// first block (and every block of a frame of independent blocks) by the
// codec's search; a later block of a linked frame whose block before it
// (past stored ones) is the fast compressor's, from a fresh stream or
// replayed, by the replayed settings of that acceleration, its own mode
// first, else one buffer first, each after the history that ReplayHistory
// gives over the types decided before it, and one that this misses once more
// after the longer warm-up of its family.  A later block of another linked
// frame (HC) is counted, not pooled.  With --full, a later block that the rule does not
// keep is tried once more after the whole frame before it, to count what the
// warm-up and the broken histories lose against a replay from the frame's
// start.  With --longer N, a later block that the rule does not keep is
// tried after the N rows before it (fewer back to a stream's first block),
// each one a history may hold, and kept so: what a second type of a longer
// warm-up, for the rows the rule misses, would keep and cost.  With --warm-up, each later block of a frame begun by the
// fast compressor that has more than W blocks before it is also tried after only the W blocks right before it (stored
// ones too, as the frame's compressor saw them), for each W given: how many blocks of warm-up the fast compressor needs
// to forget the rest.
//
// The timed passes, each over its jobs largest first (a replayed row weighs
// its history and itself): verify, every kept row compressed and compared as
// `e` does; rebuild, every kept row compressed as `d` does; and the same two
// over the replayed rows alone.  A frame's plain bytes lie back to back, so a
// replayed row's history and the row need no copy.  Prints a table and one
// last line of key=value figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "common/WorkerPool.h"
#include "dbtool/FileStreams.h"
#include "formats/FrameReader.h"
#include "LoadBeside.h"

using namespace zeridez;

namespace {

using TBytes = std::vector<uint8_t>;

struct TBlock {
    int64_t PackedAt = 0;  // in the input
    int32_t PackedSize = 0;
    int64_t PlainAt = 0;  // in its frame's plain bytes
    int32_t PlainSize = 0;
    bool Stored = false;
    bool Linked = false;  // compressed after the blocks before it
    TTypeCode Type = ChunkRejected;
    int32_t History = 0;  // blocks of a replayed row's history
    int64_t HistoryBytes = 0;
    bool FullRebuilds = false;  // not kept, but rebuilt after the whole frame before it
    bool Longer = false;        // kept only after the longer history of --longer
};

struct TFrame {
    TBytes Plain;
    std::vector<int32_t> Sizes;  // each block's plain size, for a history's Blocks
    std::vector<TBlock> Blocks;
    // For each warm-up of --warm-up: the blocks tried, and those rebuilt.
    std::vector<int64_t> WarmTried, WarmRebuilt;
};

struct TCorpus {
    TBytes Input;
    std::vector<TFrame> Frames;
};

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Every frame of the input with its blocks decoded; a frame ends at its first
// block that does not decode, or at a block of a frame with a dictionary.
void LoadFrames(TCorpus& Corpus) {
    const dbtool::TFileStreams Found =
        dbtool::FindFileStreams(Corpus.Input.data(), static_cast<int64_t>(Corpus.Input.size()));
    for (const TFoundStream& Stream : Found.Streams) {
        if (Stream.Kind != &FrameFormat) continue;
        TFrame Frame;
        for (const TFoundChunk& Chunk : Stream.Chunks) {
            if (Chunk.Fate == TChunkFate::Dictionary) break;
            const uint8_t* Packed = Corpus.Input.data() + Chunk.Offset;
            TBlock Block;
            Block.PackedAt = Chunk.Offset;
            Block.PackedSize = Chunk.PackedSize;
            Block.PlainAt = static_cast<int64_t>(Frame.Plain.size());
            Block.Stored = Chunk.Fate == TChunkFate::Stored;
            Block.Linked = Chunk.AfterPrevious;
            if (Block.Stored) {
                Frame.Plain.insert(Frame.Plain.end(), Packed, Packed + Chunk.PackedSize);
                Block.PlainSize = Chunk.PackedSize;
            } else {
                const size_t At = Frame.Plain.size();
                const int32_t Window =
                    Block.Linked ? static_cast<int32_t>(std::min<size_t>(At, LinkedDictionarySize)) : 0;
                Frame.Plain.resize(At + static_cast<size_t>(Chunk.PlainLimit));
                const auto* Before = reinterpret_cast<const char*>(Frame.Plain.data() + At - Window);
                const int Made = Lz4DecompressSafeUsingDict(reinterpret_cast<const char*>(Packed),
                                                            reinterpret_cast<char*>(Frame.Plain.data() + At),
                                                            Chunk.PackedSize, Chunk.PlainLimit, Before, Window);
                if (Made < 0) {
                    Frame.Plain.resize(At);
                    break;
                }
                Frame.Plain.resize(At + static_cast<size_t>(Made));
                Block.PlainSize = Made;
            }
            Frame.Sizes.push_back(Block.PlainSize);
            Frame.Blocks.push_back(Block);
        }
        if (!Frame.Blocks.empty()) Corpus.Frames.push_back(std::move(Frame));
    }
}

// The history of the Count blocks before block Index.
TDictionary HistoryOf(const TFrame& Frame, int32_t Index, int32_t Count) {
    if (Count == 0) return {};
    const TBlock& First = Frame.Blocks[static_cast<size_t>(Index - Count)];
    const TBlock& Block = Frame.Blocks[static_cast<size_t>(Index)];
    return {Frame.Plain.data() + First.PlainAt, static_cast<int32_t>(Block.PlainAt - First.PlainAt),
            Frame.Sizes.data() + (Index - Count), Count};
}

bool BlockRebuilds(const TCorpus& Corpus, const TFrame& Frame, int32_t Index, const TSetting& Setting,
                   TDictionary History, TMemoryStream& Buffer) {
    const TBlock& Block = Frame.Blocks[static_cast<size_t>(Index)];
    return Rebuilds(Setting, History, Frame.Plain.data() + Block.PlainAt, Block.PlainSize,
                    Corpus.Input.data() + Block.PackedAt, Block.PackedSize, Buffer);
}

// The replayed settings of Setting's acceleration, Setting's own mode first,
// else one buffer first; none for a setting that is not the fast
// compressor's from a fresh stream or replayed.
std::vector<TSetting> ReplayCandidates(const std::optional<TSetting>& Setting) {
    if (!Setting || (!Setting->Replayed() && Setting->Mode != ESettingMode::FreshFast)) return {};
    const TSetting OneBuffer{ESettingForm::PlainBlock, ESettingMode::ReplayedFast, Setting->Parameter};
    const TSetting Buffers{ESettingForm::PlainBlock, ESettingMode::ReplayedFastBuffers, Setting->Parameter};
    if (Setting->Mode == ESettingMode::ReplayedFastBuffers) return {Buffers, OneBuffer};
    return {OneBuffer, Buffers};
}

// The fast compressor's setting nearest before block Index (from its stream
// or replayed), passing over stored blocks; acceleration 1, the frame API's
// default, where stored blocks alone come before it; none after a block of
// another setting or none.
std::optional<TSetting> FastBefore(const TFrame& Frame, int32_t Index) {
    for (int32_t Back = Index - 1; Back >= 0; --Back) {
        const TBlock& Block = Frame.Blocks[static_cast<size_t>(Back)];
        if (!Block.Stored) return ParseSettingType(Block.Type);
    }
    return TSetting{ESettingForm::PlainBlock, ESettingMode::FreshFast, 1};
}

// The same for the frame as a whole, from its first block that is not
// stored: none for a frame that the fast compressor did not begin.
std::optional<TSetting> FrameFast(const TFrame& Frame) {
    int32_t First = 0;
    while (First < static_cast<int32_t>(Frame.Blocks.size()) && Frame.Blocks[static_cast<size_t>(First)].Stored)
        ++First;
    const std::optional<TSetting> Setting = FastBefore(Frame, First + 1);
    if (Setting && Setting->Mode == ESettingMode::FreshFast) return Setting;
    return std::nullopt;
}

// Decides the blocks of one frame in order, as add does (above).
struct TOptions {
    bool Full = false;
    int32_t Longer = 0;
    std::vector<int32_t> WarmUps;
};

// The rows right before block Index that a history of at most Count rows
// may hold, back to a stream's first block; -1 where one of them may not be
// in a history.
int32_t LongerHistory(const TFrame& Frame, int32_t Index, int32_t Count) {
    int32_t History = -1;
    for (int32_t J = 1; J <= Count && Index - J >= 0; ++J) {
        const TTypeCode Type = Frame.Blocks[static_cast<size_t>(Index - J)].Type;
        if (!MayBeInHistory(Type)) return -1;
        History = J;
        if (MayBeginHistory(Type)) break;
    }
    return History;
}

void DecideFrame(const TCorpus& Corpus, TFrame& Frame, const TOptions& Options, TMemoryStream& Buffer) {
    for (int32_t Index = 0; Index < static_cast<int32_t>(Frame.Blocks.size()); ++Index) {
        TBlock& Block = Frame.Blocks[static_cast<size_t>(Index)];
        if (Block.Stored) {
            // A row of its own, so that the blocks after it have it in their
            // history.
            Block.Type = SettingType(
                {ESettingForm::PlainBlock, Index == 0 ? ESettingMode::StoredFirst : ESettingMode::Stored, 1});
            continue;
        }
        const uint8_t* Plain = Frame.Plain.data() + Block.PlainAt;
        const uint8_t* Packed = Corpus.Input.data() + Block.PackedAt;
        if (!Block.Linked) {
            const std::optional<TSetting> Setting =
                FindSetting(ESettingForm::PlainBlock, Plain, Block.PlainSize, Packed, Block.PackedSize, {}, Buffer);
            if (Setting) Block.Type = SettingType(*Setting);
            continue;
        }
        const auto Before = [&](int32_t J) -> std::optional<std::pair<TTypeCode, int64_t>> {
            if (Index - J < 0) return std::nullopt;
            const TBlock& Earlier = Frame.Blocks[static_cast<size_t>(Index - J)];
            return std::pair{Earlier.Type, int64_t{Earlier.PlainSize}};
        };
        // Kept with Setting after the History rows before it, if it rebuilds so.
        const auto Keeps = [&](const TSetting& Setting, int32_t History) {
            if (History < 0) return false;
            const TDictionary Dictionary = HistoryOf(Frame, Index, History);
            if (!BlockRebuilds(Corpus, Frame, Index, Setting, Dictionary, Buffer)) return false;
            Block.Type = SettingType(Setting);
            Block.History = History;
            Block.HistoryBytes = Dictionary.Size;
            return true;
        };
        const std::vector<TSetting> Candidates = ReplayCandidates(FastBefore(Frame, Index));
        bool Kept = false;
        for (const TSetting& Candidate : Candidates)
            if ((Kept = Keeps(Candidate, ReplayHistory(Candidate, Before)))) break;
        // After the codec's longer warm-up, as add keeps a block that the
        // shorter one misses.
        for (const TSetting& Candidate : Candidates) {
            if (Kept) break;
            const TSetting Long = LongerWarmUp(Candidate);
            Kept = Keeps(Long, ReplayHistory(Long, Before));
        }
        // As a type of a longer warm-up would keep it.
        if (!Kept && Options.Longer > 0) {
            const int32_t Longer = LongerHistory(Frame, Index, Options.Longer);
            for (const TSetting& Candidate : Candidates)
                if ((Kept = Keeps(Candidate, Longer))) {
                    Block.Longer = true;
                    break;
                }
        }
        if (Block.Type != ChunkRejected || !Options.Full) continue;
        // What a replay from the frame's start makes of it, at the frame's
        // acceleration.
        for (const TSetting& Candidate : ReplayCandidates(FrameFast(Frame)))
            if (BlockRebuilds(Corpus, Frame, Index, Candidate, HistoryOf(Frame, Index, Index), Buffer)) {
                Block.FullRebuilds = true;
                break;
            }
    }
}

// The later blocks of a frame begun by the fast compressor, each after the
// Warm blocks right before it for every Warm of WarmUps.
void MeasureWarmUps(const TCorpus& Corpus, TFrame& Frame, const std::vector<int32_t>& WarmUps, TMemoryStream& Buffer) {
    Frame.WarmTried.assign(WarmUps.size(), 0);
    Frame.WarmRebuilt.assign(WarmUps.size(), 0);
    const std::vector<TSetting> Modes = ReplayCandidates(FrameFast(Frame));
    if (Modes.empty()) return;
    for (int32_t Index = 1; Index < static_cast<int32_t>(Frame.Blocks.size()); ++Index) {
        const TBlock& Block = Frame.Blocks[static_cast<size_t>(Index)];
        if (Block.Stored || !Block.Linked) continue;
        for (size_t W = 0; W < WarmUps.size(); ++W) {
            if (Index <= WarmUps[W]) continue;
            ++Frame.WarmTried[W];
            for (const TSetting& Mode : Modes)
                if (BlockRebuilds(Corpus, Frame, Index, Mode, HistoryOf(Frame, Index, WarmUps[W]), Buffer)) {
                    ++Frame.WarmRebuilt[W];
                    break;
                }
        }
    }
}

struct TJob {
    const TFrame* Frame;
    int32_t Index;
    TSetting Setting;
    int64_t Weight;  // plain bytes compressed: the history's and the row's
};

TDictionary JobHistory(const TJob& Job) {
    const TBlock& Block = Job.Frame->Blocks[static_cast<size_t>(Job.Index)];
    return Job.Setting.Replayed() ? HistoryOf(*Job.Frame, Job.Index, Block.History) : TDictionary{};
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    std::vector<std::string> Positional;
    TOptions Options;
    for (int I = 1; I < ArgumentCount; ++I) {
        const std::string Argument = Arguments[I];
        if (Argument == "--full") {
            Options.Full = true;
        } else if (Argument == "--longer" && I + 1 < ArgumentCount) {
            Options.Longer = std::clamp(std::atoi(Arguments[++I]), 0, ReplayHistoryBlocks);
        } else if (Argument == "--warm-up" && I + 1 < ArgumentCount) {
            std::stringstream List(Arguments[++I]);
            for (std::string Item; std::getline(List, Item, ',');)
                if (std::atoi(Item.c_str()) > 0) Options.WarmUps.push_back(std::atoi(Item.c_str()));
        } else {
            Positional.push_back(Argument);
        }
    }
    if (Positional.empty()) {
        std::fprintf(stderr, "usage: bench_replay INPUT [PROCESSORS] [--full] [--longer N] [--warm-up W[,W...]]\n");
        return 2;
    }
    if (!LoadLz4Beside("bench_replay")) return 1;
    const int32_t Processors = Positional.size() > 1 ? std::stoi(Positional[1]) : ProcessorCount();
    TCorpus Corpus;
    {
        std::ifstream File(Positional[0], std::ios::binary);
        Corpus.Input.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    }
    LoadFrames(Corpus);

    TWorkerPool<TMemoryStream> Pool(Processors);
    {
        TClaimCounter Next;
        const auto Frames = static_cast<int64_t>(Corpus.Frames.size());
        Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
            for (int64_t F; (F = Next.Claim()) < Frames;) {
                DecideFrame(Corpus, Corpus.Frames[static_cast<size_t>(F)], Options, Buffer);
                MeasureWarmUps(Corpus, Corpus.Frames[static_cast<size_t>(F)], Options.WarmUps, Buffer);
            }
        });
    }

    int64_t Blocks = 0, Stored = 0, FirstBlocks = 0, FirstKept = 0, LaterBlocks = 0, OneBuffer = 0, Buffers = 0,
            OtherLinked = 0, NotKept = 0, FullRebuilds = 0, LongerKept = 0, HistoryBytes = 0, ReplayedBytes = 0,
            PlainBytes = 0;
    std::vector<TJob> All;
    for (const TFrame& Frame : Corpus.Frames) {
        PlainBytes += static_cast<int64_t>(Frame.Plain.size());
        for (int32_t Index = 0; Index < static_cast<int32_t>(Frame.Blocks.size()); ++Index) {
            const TBlock& Block = Frame.Blocks[static_cast<size_t>(Index)];
            ++Blocks;
            const std::optional<TSetting> Setting = ParseSettingType(Block.Type);
            if (Block.Stored) {
                ++Stored;
                All.push_back({&Frame, Index, *Setting, Block.PlainSize});
                continue;
            }
            if (!Block.Linked) {
                ++FirstBlocks;
                FirstKept += Setting ? 1 : 0;
            } else {
                ++LaterBlocks;
                if (!Setting && !FrameFast(Frame)) ++OtherLinked;
                if (Setting && Setting->Mode == ESettingMode::ReplayedFast) ++OneBuffer;
                if (Setting && Setting->Mode == ESettingMode::ReplayedFastBuffers) ++Buffers;
                if (!Setting) ++NotKept;
                FullRebuilds += Block.FullRebuilds ? 1 : 0;
                LongerKept += Block.Longer ? 1 : 0;
            }
            if (!Setting) continue;
            if (Setting->Replayed()) {
                HistoryBytes += Block.HistoryBytes;
                ReplayedBytes += Block.PlainSize;
            }
            All.push_back({&Frame, Index, *Setting, Block.HistoryBytes + Block.PlainSize});
        }
    }
    std::stable_sort(All.begin(), All.end(), [](const TJob& A, const TJob& B) { return A.Weight > B.Weight; });
    std::vector<TJob> Replays;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Replays),
                 [](const TJob& Job) { return Job.Setting.Replayed(); });

    // One timed pass over Jobs on every worker; Work(job, buffer).
    auto TimedPass = [&](const std::vector<TJob>& Jobs, auto Work) {
        TClaimCounter Next;
        const auto Start = std::chrono::steady_clock::now();
        Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
            for (int64_t J; (J = Next.Claim()) < static_cast<int64_t>(Jobs.size());)
                Work(Jobs[static_cast<size_t>(J)], Buffer);
        });
        return Seconds(Start);
    };
    std::vector<char> Same(All.size(), 0);
    const auto Verify = [&](const TJob& Job, TMemoryStream& Buffer) {
        return BlockRebuilds(Corpus, *Job.Frame, Job.Index, Job.Setting, JobHistory(Job), Buffer);
    };
    const auto Rebuild = [&](const TJob& Job, TMemoryStream& Buffer) {
        const TBlock& Block = Job.Frame->Blocks[static_cast<size_t>(Job.Index)];
        CompressBlock(Job.Setting, Job.Frame->Plain.data() + Block.PlainAt, Block.PlainSize, JobHistory(Job), Buffer);
    };
    const double VerifySeconds = TimedPass(All, [&](const TJob& Job, TMemoryStream& Buffer) {
        Same[static_cast<size_t>(&Job - All.data())] = Verify(Job, Buffer);
    });
    const double RebuildSeconds = TimedPass(All, Rebuild);
    const double ReplayVerifySeconds = TimedPass(Replays, Verify);
    const double ReplayRebuildSeconds = TimedPass(Replays, Rebuild);
    ReleaseLz4();
    const bool Agrees = std::all_of(Same.begin(), Same.end(), [](char Kept) { return Kept != 0; });

    const double Cost = ReplayedBytes > 0 ? static_cast<double>(HistoryBytes + ReplayedBytes) / ReplayedBytes : 0;
    std::printf("%zu frames, %lld blocks (%lld stored, each a row), %lld plain bytes; %d processors\n",
                Corpus.Frames.size(), static_cast<long long>(Blocks), static_cast<long long>(Stored),
                static_cast<long long>(PlainBytes), Processors);
    std::printf("%-44s %8lld of %8lld\n", "first or independent blocks kept", static_cast<long long>(FirstKept),
                static_cast<long long>(FirstBlocks));
    std::printf("%-44s %8lld of %8lld\n", "later blocks kept, replayed in one buffer",
                static_cast<long long>(OneBuffer), static_cast<long long>(LaterBlocks));
    std::printf("%-44s %8lld\n", "later blocks kept, replayed in block buffers", static_cast<long long>(Buffers));
    if (Options.Longer > 0)
        std::printf("%-44s %8lld\n",
                    ("  of the kept, only after " + std::to_string(Options.Longer) + " blocks").c_str(),
                    static_cast<long long>(LongerKept));
    std::printf("%-44s %8lld (%lld of a frame not begun by the fast compressor)\n", "later blocks not kept",
                static_cast<long long>(NotKept), static_cast<long long>(OtherLinked));
    if (Options.Full)
        std::printf("%-44s %8lld\n", "  of them rebuilt from the frame's start", static_cast<long long>(FullRebuilds));
    std::string WarmFigures;
    for (size_t W = 0; W < Options.WarmUps.size(); ++W) {
        int64_t Tried = 0, Rebuilt = 0;
        for (const TFrame& Frame : Corpus.Frames) {
            Tried += Frame.WarmTried[W];
            Rebuilt += Frame.WarmRebuilt[W];
        }
        std::printf("%-44s %8lld of %8lld\n",
                    ("warm-up of " + std::to_string(Options.WarmUps[W]) + " blocks rebuilds").c_str(),
                    static_cast<long long>(Rebuilt), static_cast<long long>(Tried));
        WarmFigures +=
            " warm" + std::to_string(Options.WarmUps[W]) + "=" + std::to_string(Rebuilt) + "/" + std::to_string(Tried);
    }
    std::printf("%-44s %8.2f x the row's own bytes\n", "a replayed row compresses", Cost);
    std::printf("%-44s %8.3f s verify, %8.3f s rebuild (%zu jobs)\n", "row pool", VerifySeconds, RebuildSeconds,
                All.size());
    std::printf("%-44s %8.3f s verify, %8.3f s rebuild (%zu jobs)\n", "replay pool", ReplayVerifySeconds,
                ReplayRebuildSeconds, Replays.size());
    std::printf(
        "frames=%zu blocks=%lld stored=%lld plain_bytes=%lld first_blocks=%lld first_kept=%lld later_blocks=%lld "
        "replayed_one_buffer=%lld replayed_buffers=%lld later_not_kept=%lld other_linked_not_kept=%lld",
        Corpus.Frames.size(), static_cast<long long>(Blocks), static_cast<long long>(Stored),
        static_cast<long long>(PlainBytes), static_cast<long long>(FirstBlocks), static_cast<long long>(FirstKept),
        static_cast<long long>(LaterBlocks), static_cast<long long>(OneBuffer), static_cast<long long>(Buffers),
        static_cast<long long>(NotKept), static_cast<long long>(OtherLinked));
    if (Options.Longer > 0) std::printf(" longer_kept=%lld", static_cast<long long>(LongerKept));
    if (Options.Full) std::printf(" full_rebuilds=%lld", static_cast<long long>(FullRebuilds));
    std::printf("%s", WarmFigures.c_str());
    std::printf(
        " history_bytes=%lld replay_cost=%.2f processors=%d jobs=%zu replay_jobs=%zu pool_verify_s=%.3f "
        "pool_rebuild_s=%.3f replay_verify_s=%.3f replay_rebuild_s=%.3f verify_agrees=%s\n",
        static_cast<long long>(HistoryBytes), Cost, Processors, All.size(), Replays.size(), VerifySeconds,
        RebuildSeconds, ReplayVerifySeconds, ReplayRebuildSeconds, Agrees ? "yes" : "no");
    return Agrees ? 0 : 1;
}
