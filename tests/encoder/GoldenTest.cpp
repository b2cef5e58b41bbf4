// Containers pinned by digest: fixed inputs whose containers were recorded
// once, from an encoder known to be right, and must come out the same on any
// processor count, however the work inside the encoder is scheduled.  The
// inputs span several window steps and stream blocks, with chunks that straddle a
// step end (the carry), a stream followed across steps, rows rejected at the
// end of a step, a row larger than a stream block, and streams that stay raw.
// Each container also decodes back to its input, and comes out with the same
// blocks, checked, with a verdict store for its chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "EncoderHarness.h"
#include "codec/Chunk.h"
#include "encoder/EncoderState.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TBytes;
using fixture::Tiled;
using fixture::TInputBuilder;
using fixture::TStreamBuilder;
using fixture::TTempDirectory;
using namespace testing_encoder;

// FNV-1a, 64 bits: a digest that needs nothing but the bytes.
uint64_t Digest(const TBytes& Bytes) {
    uint64_t Hash = 0xcbf29ce484222325ULL;
    for (const uint8_t Byte : Bytes) Hash = (Hash ^ Byte) * 0x100000001b3ULL;
    return Hash;
}

struct TGoldenInput {
    TBytes Input;
    std::vector<TStreamBuilder> Streams;
};

// Raw filler that brings the input to exactly Offset bytes.
void PadTo(TInputBuilder& Input, int64_t Offset, uint32_t Seed) {
    ASSERT_GE(Offset, Input.Size());
    Input.AddRaw(Incompressible(static_cast<size_t>(Offset - Input.Size()), Seed));
}

// One step: kept and rejected chunks of both types, a stream that stays raw
// (level 9 throughout), and raw bytes between them.
TGoldenInput OneStep() {
    TGoldenInput Golden;
    TStreamBuilder Mixed(301);
    Mixed.AddPlainChunk(Compressible(70000, 1))
        .AddRaw(Incompressible(300, 2))
        .AddSubBlockChunk(Compressible(0x50000, 3));
    Mixed.AddPlainChunk(Compressible(20000, 4), 9).AddPlainChunk(Compressible(5000, 5));
    TStreamBuilder Raw(302);
    Raw.AddPlainChunk(Compressible(30000, 6), 9).AddPlainChunk(Compressible(30000, 7), 9);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(1000, 8)).AddStream(Mixed).AddRaw(Incompressible(2000, 9)).AddStream(Raw);
    Input.AddRaw(Incompressible(700, 10));
    Golden.Input = Input.Bytes();
    Golden.Streams = {Mixed, Raw};
    return Golden;
}

// Four steps and a bit.  Step 1 ends inside a sub-block chunk of more than a
// stream block of decoded bytes (it is carried into step 2); step 2 holds many small
// chunks of a stream whose records run on into step 3, and its last row is
// rejected; step 3 ends with a kept chunk that crosses into step 4; step 4
// holds a stream that stays raw and a short tail.
TGoldenInput SeveralSteps() {
    TGoldenInput Golden;
    TStreamBuilder Big(311);
    Big.AddPlainChunk(Compressible(40000, 20)).AddSubBlockChunk(Tiled(StreamBlockLimit + 0x123457, 21));
    TStreamBuilder Many(312);
    for (uint32_t I = 0; I < 400; ++I) {
        Many.AddPlainChunk(Compressible(30000 + 37 * I, 100 + I), I % 17 == 16 ? 9 : 12);
        Many.AddRaw(Incompressible(150000 + 11 * I, 600 + I));
    }
    Many.AddPlainChunk(Compressible(50000, 22), 9);
    TStreamBuilder Across(313);
    Across.AddSubBlockChunk(Compressible(0x90000, 23)).AddPlainChunk(Compressible(60000, 24));
    TStreamBuilder Raw(314);
    Raw.AddSubBlockChunk(Compressible(0x40000, 25)).AddPlainChunk(Compressible(1000, 26), 9);
    // Big's sub-block chunk must run into step 2.
    const int64_t BigAt = WindowStep - 300000;
    TInputBuilder Input;
    PadTo(Input, BigAt, 30);
    Input.AddStream(Big).AddRaw(Incompressible(50000, 31)).AddStream(Many);
    const int64_t AcrossChunk = Across.Records()[0].StartOffset + Across.Records()[0].PackedSize / 2;
    PadTo(Input, 3 * int64_t{WindowStep} - AcrossChunk, 32);
    Input.AddStream(Across).AddRaw(Incompressible(3000, 33)).AddStream(Raw).AddRaw(Incompressible(4321, 34));
    Golden.Input = Input.Bytes();
    Golden.Streams = {Big, Many, Across, Raw};
    return Golden;
}

struct TGoldenCase {
    const char* Name;
    TGoldenInput (*Make)();
    uint64_t Digest;
    size_t Size;
};

class GoldenContainers : public ::testing::TestWithParam<TGoldenCase> {};

TEST_P(GoldenContainers, AreThoseRecordedOnAnyProcessorCountAndDecodeBack) {
    const TGoldenInput Golden = GetParam().Make();
    TTempDirectory Directory;
    fixture::TStreamList Streams(Golden.Streams.begin(), Golden.Streams.end());
    fixture::WriteDatabase(Directory.Path(), Streams);
    const TBytes First = EncodeBytes(Golden.Input, Directory.Path(), 1);
    std::printf("%s: digest 0x%016llx size %zu\n", GetParam().Name, static_cast<unsigned long long>(Digest(First)),
                First.size());
    EXPECT_EQ(Digest(First), GetParam().Digest);
    EXPECT_EQ(First.size(), GetParam().Size);
    for (const int32_t Processors : {2, 15}) {
        const TBytes Again = EncodeBytes(Golden.Input, Directory.Path(), Processors);
        EXPECT_TRUE(Again == First) << "differs on " << Processors << " processors";
    }
    EXPECT_TRUE(DecodeBytes(First, 4) == Golden.Input);
    // A verdict store saves the compressions and changes no row: the
    // container is then the checked one of the same blocks.
    ASSERT_GT(WriteVerdicts(Directory.Path(), Streams), 0u);
    const TBytes Checked = EncodeBytes(Golden.Input, Directory.Path(), 4);
    EXPECT_TRUE(fixture::WithoutChecks(Checked) == First) << "differs with a verdict store";
    EXPECT_TRUE(DecodeBytes(Checked, 4) == Golden.Input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, GoldenContainers,
                         ::testing::Values(TGoldenCase{"OneStep", OneStep, 0xb162653e140d1234ULL, 442553},
                                           TGoldenCase{"SeveralSteps", SeveralSteps, 0x4e4e1edeafe22b50ULL, 478914627}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
