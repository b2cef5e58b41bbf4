// The encoder's step bounds as `add` applies them: which decided chunks would
// have their plain bytes kept by the encoder's scan, and which of those its
// step's scratch limit turns down.  The limit is lowered to reach it with
// small figures; the streams of the limit's cases are made by hand, since
// only offsets, sizes and fates enter the count.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zeridez::dbtool
