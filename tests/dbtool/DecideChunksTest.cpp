// The encoder's step bounds as `add` applies them: which decided chunks would
// have their plain bytes kept by the encoder's scan, and which of those its
// step's scratch limit turns down.  The limit is lowered to reach it with
// small figures; the streams of the limit's cases are made by hand, since
// only offsets, sizes and fates enter the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez::dbtool {
namespace {

using fixture::Concat;
using fixture::TBytes;

TEST(DecideChunks, DecidedChunksSayWhetherTheScanKeepsTheirPlainBytes) {
    const TBytes Plain = fixture::Compressible(2 * SubBlockSize + 5000, 30);
    const TBytes Noise = fixture::Incompressible(600, 31);
    const struct {
        const char* Name;
        TBytes Chunk;
        TChunkFate Fate;
        bool ScanKeepsPlain;
    } Cases[] = {
        {"a level-12 run", fixture::SubBlockChunk(Plain), TChunkFate::Kept, true},
        // Taken into no row at all: a plain block must shrink.
        {"a legacy frame whose block grew", fixture::LegacyFrame({fixture::Incompressible(5000, 32)}, 12),
         TChunkFate::Differs, false},
        {"a level-9 frame", fixture::LegacyFrame({Plain}, 9), TChunkFate::Kept, true},
        {"a frame of acceleration 41", fixture::Frame(Plain, {"", LZ4F_max4MB, false, false, false, false, 0, -40}),
         TChunkFate::Differs, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes File = Concat({Noise, Case.Chunk, Noise});
        std::vector<TFoundStream> Streams = FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
        DecideChunks(File.data(), Streams, 2);
        ASSERT_EQ(Streams.size(), 1u);
        ASSERT_EQ(Streams[0].Chunks.size(), 1u);
        EXPECT_EQ(Streams[0].Chunks[0].Fate, Case.Fate);
        EXPECT_EQ(Streams[0].Chunks[0].ScanKeepsPlain, Case.ScanKeepsPlain);
    }
}

constexpr int64_t Limit = 1000;
constexpr int64_t W = WindowStep;

struct TDecided {
    int64_t Offset;
    int32_t UnpackedSize;
    TChunkFate Fate;
    bool ScanKeepsPlain;
    TChunkFate After;  // the fate once the limit is applied
};

struct TLimitCase {
    const char* Name;
    bool All;
    std::vector<std::vector<TDecided>> Streams;
};

constexpr TChunkFate Kept = TChunkFate::Kept;
constexpr TChunkFate Differs = TChunkFate::Differs;
constexpr TChunkFate Full = TChunkFate::StepFull;

class StepScratch : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(StepScratch, CountsWhatTheEncodersStepWouldKeep) {
    std::vector<TFoundStream> Streams;
    for (const std::vector<TDecided>& Chunks : GetParam().Streams) {
        TFoundStream& Stream = Streams.emplace_back();
        for (const TDecided& Chunk : Chunks)
            Stream.Chunks.push_back(
                {Chunk.Offset, 100, Chunk.UnpackedSize, 0, ChunkPlainBlock, Chunk.Fate, Chunk.ScanKeepsPlain});
    }
    LimitStepScratch(Streams, GetParam().All, Limit);
    for (size_t S = 0; S < Streams.size(); ++S)
        for (size_t C = 0; C < Streams[S].Chunks.size(); ++C)
            EXPECT_EQ(Streams[S].Chunks[C].Fate, GetParam().Streams[S][C].After) << "stream " << S << " chunk " << C;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StepScratch,
    ::testing::Values(
        TLimitCase{"ExactlyTheLimitFits", false, {{{0, 600, Kept, true, Kept}, {100, 400, Kept, true, Kept}}}},
        TLimitCase{"OneByteMoreIsTurnedDown", false, {{{0, 600, Kept, true, Kept}, {100, 401, Kept, true, Full}}}},
        TLimitCase{"ASmallerChunkStillFitsAfterOneTurnedDown",
                   false,
                   {{{0, 600, Kept, true, Kept}, {100, 500, Kept, true, Full}, {200, 400, Kept, true, Kept}}}},
        TLimitCase{
            "StreamsOfOneStepShareItsLimit", false, {{{0, 600, Kept, true, Kept}}, {{5000, 600, Kept, true, Full}}}},
        TLimitCase{"EachStepHasItsOwnLimit",
                   false,
                   {{{0, 600, Kept, true, Kept}, {W + 1, 600, Kept, true, Kept}, {3 * W, 600, Kept, true, Kept}}}},
        TLimitCase{"AChunkOnAStepsEndCountsInTheStepBefore",
                   false,
                   {{{W - 10, 600, Kept, true, Kept}, {W, 600, Kept, true, Full}}}},
        // Chunks without a record are never met by the encoder.
        TLimitCase{
            "WithoutAllOnlyKeptChunksCount", false, {{{0, 900, Differs, true, Differs}, {100, 600, Kept, true, Kept}}}},
        TLimitCase{"WithAllTheRecordsOfOtherChunksCountToo",
                   true,
                   {{{0, 900, Differs, true, Differs}, {100, 600, Kept, true, Full}}}},
        // The scan drops the plain bytes of a chunk it can never keep.
        TLimitCase{"ChunksTheScanTurnsDownDoNotCount",
                   true,
                   {{{0, 900, Differs, false, Differs}, {100, 600, Kept, true, Kept}}}},
        TLimitCase{"OtherFatesDoNotCount",
                   true,
                   {{{0, 900, TChunkFate::Linked, false, TChunkFate::Linked}, {100, 600, Kept, true, Kept}}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- linked frames at a fast level: the later blocks replayed

std::vector<TFoundStream> Decided(const TBytes& File) {
    std::vector<TFoundStream> Streams = FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
    DecideChunks(File.data(), Streams, 4);
    return Streams;
}

TEST(DecideChunks, EveryLaterBlockOfALinkedFastFrameIsKeptReplayed) {
    using M = fixture::TFrameMode;
    // Blocks of 64 KiB over 2 MiB: histories that reach the frame's start
    // and ones that are a warm-up of the blocks just before.
    const TBytes Plain = fixture::Varied((size_t{2} << 20) + 777, 40);
    // Blocks 3 and 9 of random bytes, which the frame API and the lz4 tool
    // store: the histories of the blocks after them go on through them.
    constexpr size_t Block = 64 << 10;
    TBytes Mixed = Plain;
    for (const size_t Stored : {3, 9}) {
        const TBytes Random = fixture::Incompressible(Block, static_cast<uint32_t>(Stored));
        std::copy(Random.begin(), Random.end(), Mixed.begin() + static_cast<std::ptrdiff_t>(Stored * Block));
    }
    const std::vector<size_t> None;
    const std::vector<size_t> Stored = {3, 9};
    const struct {
        const char* Name;
        TBytes Frame;
        TTypeCode First;
        TTypeCode Later;
        const std::vector<size_t>& Stored;  // the stored blocks
    } Cases[] = {
        // Handed whole, the frame API compresses every block in place: one
        // buffer.
        {"frame API, level 0", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}), 0x10,
         EscapedType(0x20), None},
        {"frame API, level 1, checksums", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, true, true, true, 0, 1}),
         0x10, EscapedType(0x20), None},
        {"frame API, acceleration 4", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, -3}),
         0x13, EscapedType(0x23), None},
        {"frame API, stored blocks", fixture::Frame(Mixed, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}), 0x10,
         EscapedType(0x20), Stored},
        // The lz4 tool copies each block into a buffer of its own.
        {"lz4 -1 -BD -B4", fixture::Lz4Tool(Plain, "-1 -BD -B4"), 0x10, EscapedType(0x40), None},
        {"lz4 --fast=3 -BD -B4", fixture::Lz4Tool(Plain, "--fast=3 -BD -B4"), 0x13, EscapedType(0x43), None},
        {"lz4 -1 -BD -B4, stored blocks", fixture::Lz4Tool(Mixed, "-1 -BD -B4"), 0x10, EscapedType(0x40), Stored},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Noise = fixture::Incompressible(900, 41);
        const std::vector<TFoundStream> Streams = Decided(Concat({Noise, Case.Frame, Noise}));
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), Plain.size() / (64 << 10) + 1);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            const bool IsStored = std::find(Case.Stored.begin(), Case.Stored.end(), I) != Case.Stored.end();
            EXPECT_EQ(Chunks[I].Fate, TChunkFate::Kept) << I;
            EXPECT_EQ(Chunks[I].Type, I == 0 ? Case.First : IsStored ? EscapedType(0x01) : Case.Later) << I;
            EXPECT_TRUE(Chunks[I].ScanKeepsPlain) << I;
            if (IsStored) {
                EXPECT_EQ(Chunks[I].UnpackedSize, Chunks[I].PackedSize) << I;
            }
        }
        EXPECT_EQ(Chunks.back().UnpackedSize, 777);
    }
}

// A stored block of a linked HC frame is a row of its own, so the block
// after it, compressed after its bytes, is kept linked like every other.
TEST(DecideChunks, AStoredBlockOfALinkedHCFrameKeepsTheBlocksAfterIt) {
    using M = fixture::TFrameMode;
    constexpr size_t Block = 64 << 10;
    TBytes Mixed = fixture::Varied(size_t{1} << 20, 42);
    for (const size_t Stored : {3, 9}) {
        const TBytes Random = fixture::Incompressible(Block, 43 + static_cast<uint32_t>(Stored));
        std::copy(Random.begin(), Random.end(), Mixed.begin() + static_cast<std::ptrdiff_t>(Stored * Block));
    }
    for (const TBytes& Frame : {fixture::Frame(Mixed, M{"", LZ4F_max64KB, true, false, false, false, 0, 9}),
                                fixture::Lz4Tool(Mixed, "-9 -BD -B4")}) {
        const std::vector<TFoundStream> Streams = Decided(Frame);
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), Mixed.size() / Block);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            EXPECT_EQ(Chunks[I].Fate, TChunkFate::Kept) << I;
            const std::optional<TSetting> Setting = ParseSettingType(Chunks[I].Type);
            ASSERT_TRUE(Setting.has_value()) << I;
            if (I == 3 || I == 9) {
                EXPECT_EQ(Chunks[I].Type, EscapedType(0x01)) << I;
                EXPECT_EQ(Chunks[I].UnpackedSize, Chunks[I].PackedSize) << I;
            } else {
                EXPECT_EQ(Setting->Parameter, 9) << I;
                EXPECT_EQ(Setting->Linked(), I > 0) << I;
            }
        }
    }
}

// A block that no replay rebuilds ends every history after it: the blocks
// after it get no record, whatever their bytes.
TEST(DecideChunks, ABlockNotKeptEndsTheReplayedBlocksAfterIt) {
    using M = fixture::TFrameMode;
    constexpr size_t Block = 64 << 10;
    const TBytes Plain = fixture::Varied(6 * Block, 42);
    const TBytes Frame = fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, 0});
    const std::vector<fixture::TFrameBlock> Blocks = fixture::FrameBlocks(Frame);
    ASSERT_EQ(Blocks.size(), 6u);
    const struct {
        const char* Name;
        size_t Block;     // the block made another way
        TChunkFate Fate;  // what becomes of it
    } Cases[] = {
        {"a block of another compressor", 3, TChunkFate::LinkedFast},
        {"the first block after the fresh one", 1, TChunkFate::LinkedFast},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fixture::TFrameBlock& Old = Blocks[Case.Block];
        const auto At = static_cast<size_t>(
            std::search(Frame.begin(), Frame.end(), Old.Packed.begin(), Old.Packed.end()) - Frame.begin());
        ASSERT_LT(At, Frame.size());
        // It decodes to the same plain bytes, so the blocks after it decode
        // as before.
        const TBytes New = fixture::PlainBlock(Old.Plain, 9);
        TBytes Word;
        fixture::PutLe32(Word, static_cast<uint32_t>(New.size()));
        const TBytes File = Concat({TBytes(Frame.begin(), Frame.begin() + static_cast<long>(At - 4)), Word, New,
                                    TBytes(Frame.begin() + static_cast<long>(At + Old.Packed.size()), Frame.end()),
                                    fixture::Incompressible(600, 43)});
        const std::vector<TFoundStream> Streams = Decided(File);
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), 6u);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            const TChunkFate Expected = I < Case.Block    ? TChunkFate::Kept
                                        : I == Case.Block ? Case.Fate
                                                          : TChunkFate::Linked;
            EXPECT_EQ(Chunks[I].Fate, Expected) << I;
        }
    }
}

}  // namespace
}  // namespace zeridez::dbtool
