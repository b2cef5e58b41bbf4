// Hostile records cost no more than the input they point at.  A chunk that
// the overlap rule drops is not decoded, and a chunk that can never be
// rebuilt (a sub-block chunk cut elsewhere than the recompression cuts, a
// type that is never rebuilt) keeps no decoded bytes, yet its row still
// counts for the overlap rule.  What shows in the container is the step's
// scratch limit, which counts only the decoded bytes kept for verification;
// the limit is lowered here to reach it with small chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EncoderHarness.h"
#include "codec/Chunk.h"
#include "encoder/Pipeline.h"
#include "encoder/EncoderState.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TBytes;
using fixture::TInputBuilder;
using fixture::TStreamBuilder;
using namespace testing_encoder;

constexpr int64_t InputLead = 64;

// Encodes Input (Stream at InputLead) with a state whose scratch limit is
// Limit, on Processors processors.
TBytes EncodeWithLimit(const TBytes& Input, const TStreamBuilder& Stream, int64_t Limit, int32_t Processors) {
    TMemoryStream In;
    TMemoryStream Out;
    LoadStream(In, Input);
    TEncoderState State(In, Out, Processors);
    State.ScratchLimit = Limit;
    State.Database.resize(1);
    const TBytes File = Stream.DatabaseFile();
    std::memcpy(State.Database[0].Signature, File.data(), SignatureSize);
    State.Database[0].Chunks = Stream.Records();
    EncodeRun(State);
    return StreamBytes(Out);
}

struct THostileCase {
    const char* Name;
    // Adds the hostile records between the first and the last kept chunk.
    std::function<void(TStreamBuilder&)> AddHostile;
};

class ScratchLimitCounts : public ::testing::TestWithParam<THostileCase> {};

// Two kept chunks around the hostile records, of 3,000 and 0x40000 decoded
// bytes, and a limit of exactly their sum: had the hostile chunks' bytes been
// kept (each fits below the limit), the second chunk would have gone out raw.
TEST_P(ScratchLimitCounts, OnlyTheBytesKeptForVerification) {
    TStreamBuilder Stream(400);
    Stream.AddPlainChunk(Compressible(3000, 401)).AddRaw(Incompressible(16, 402));
    GetParam().AddHostile(Stream);
    Stream.AddPlainChunk(Compressible(0x40000, 403)).AddRaw(Incompressible(20, 404));
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(InputLead, 405)).AddStream(Stream);
    const TBytes& Input = Builder.Bytes();
    const TBytes Expected = OneStepContainer(
        Input, {KeptChunk(Stream, InputLead, 0), KeptChunk(Stream, InputLead, Stream.Records().size() - 1)});
    for (const int32_t Processors : {1, 3}) {
        const TBytes Container = EncodeWithLimit(Input, Stream, 3000 + 0x40000, Processors);
        EXPECT_TRUE(Container == Expected) << Processors << " processors";
        EXPECT_TRUE(DecodeBytes(Container, 2) == Input);
    }
}

// Each lying record moves the scan back to the first chunk, which is then
// found again, and dropped, 200 times.
void WalkBackRepeatedly(TStreamBuilder& Stream) {
    const TChunkRecord First = Stream.Records()[0];
    const auto Behind = static_cast<int32_t>(Stream.Size());
    for (int I = 0; I < 200; ++I) Stream.AddRecord({Behind, 1000, First.StartOffset - Behind, 2}).AddRecord(First);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ScratchLimitCounts,
    ::testing::Values(
        THostileCase{"ChunksTheOverlapRuleDrops", WalkBackRepeatedly},
        THostileCase{"SubBlockChunkCutElsewhere",
                     [](TStreamBuilder& Stream) {
                         const TBytes First = Compressible(0x20000, 406);
                         const TBytes Second = Compressible(0x10000, 412);
                         Stream.AddChunk(ChunkSubBlocks, IndependentSubBlocks({{First, 12}, {Second, 12}}), 0x30000)
                             .AddRaw(Incompressible(24, 407));
                     }},
        THostileCase{"SubBlockChunkWithAnEmptyLastPiece",
                     [](TStreamBuilder& Stream) {
                         const TBytes Plain = Compressible(0x30000, 408);
                         Stream.AddChunk(ChunkSubBlocks, IndependentSubBlocks({{Plain, 12}, {TBytes(), 12}}), 0x30000)
                             .AddRaw(Incompressible(24, 409));
                     }},
        THostileCase{"ChunkOfATypeNeverRebuilt",
                     [](TStreamBuilder& Stream) {
                         const TBytes Plain = Compressible(8000, 410);
                         Stream.AddChunk(3, fixture::PlainBlock(Plain, 12), 8000).AddRaw(Incompressible(24, 411));
                     }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A plain block that stands inside a sub-block chunk cut elsewhere: the
// chunk's one piece is that block behind an 8-byte header.  A lying record
// walks the scan back into the chunk, to the block.  The chunk's row is
// rejected without a recompression, but it still ends where the chunk ends
// for the overlap rule, so the block is dropped; without the chunk's record
// the block alone is kept.
struct TInsideCase {
    const char* Name;
    bool ChunkRecorded;
};

class RejectedAtOnce : public ::testing::TestWithParam<TInsideCase> {};

TEST_P(RejectedAtOnce, StillCountsForTheOverlapRule) {
    const TBytes Plain = Compressible(0x40000, 420);
    const TBytes Chunk = IndependentSubBlocks({{Plain, 12}});
    TStreamBuilder Stream(421);
    const auto ChunkAt = static_cast<int32_t>(Stream.Size());
    if (GetParam().ChunkRecorded)
        Stream.AddChunk(ChunkSubBlocks, Chunk, static_cast<int32_t>(Plain.size()));
    else
        Stream.AddRaw(Chunk);
    Stream.AddRaw(Incompressible(30, 422));
    const int32_t BlockAt = ChunkAt + SubBlockHeaderSize;
    if (GetParam().ChunkRecorded) {
        const auto Behind = static_cast<int32_t>(Stream.Size());
        Stream.AddRecord({Behind, 1000, BlockAt - Behind, ChunkPlainBlock});
    }
    Stream.AddRecord({BlockAt, static_cast<int32_t>(Plain.size()),
                      static_cast<int32_t>(Chunk.size()) - SubBlockHeaderSize, ChunkPlainBlock});
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(InputLead, 423)).AddStream(Stream);
    const TBytes& Input = Builder.Bytes();
    std::vector<TKept> Kept;
    if (!GetParam().ChunkRecorded)
        Kept.push_back(
            {InputLead + BlockAt, InputLead + ChunkAt + static_cast<int64_t>(Chunk.size()), ChunkPlainBlock, Plain});
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Stream});
    EXPECT_TRUE(EncodeChecked(Input, Directory.Path()) == OneStepContainer(Input, Kept));
}

INSTANTIATE_TEST_SUITE_P(Records, RejectedAtOnce,
                         ::testing::Values(TInsideCase{"BlockInsideARecordedChunk", true},
                                           TInsideCase{"BlockAlone", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
