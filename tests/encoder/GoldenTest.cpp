// Containers pinned by digest: fixed inputs whose containers were recorded
// once, from an encoder known to be right, and must come out the same on any
// processor count, however the work inside the encoder is scheduled.  The
// inputs span several window steps and stream blocks, with chunks that straddle a
// step end (the carry), a stream followed across steps, rows rejected at the
// end of a step, a row larger than a stream block, and streams that stay raw.
// Each container also decodes back to its input, and comes out with the same
// blocks, checked, with a verdict store for its chunks.
//
// The digests alone were printed by an encoder; beside them stands what each
// input must give by its making: every chunk made at level 12 is a row, in
// input order, with its type and its plain bytes, and a chunk made at another
// level is one only where liblz4 makes the same bytes at level 12 (a short
// block often comes out the same at levels 9 and 12).  The rows are read from
// the container by its format here, not by the program's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "EncoderHarness.h"
#include "codec/Chunk.h"
#include "encoder/EncoderState.h"
#include "support/ContainerReader.h"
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

// A row of a container: its type byte and its plain bytes.
struct TRowOf {
    uint8_t Type;
    TBytes Plain;
    bool operator==(const TRowOf&) const = default;
};

// A stream of a golden input, with which of its chunks level 12 rebuilds.
class TGoldenStream {
public:
    explicit TGoldenStream(uint32_t Seed) : FBuilder(Seed) {}
    TGoldenStream& Raw(const TBytes& Raw) {
        FBuilder.AddRaw(Raw);
        return *this;
    }
    TGoldenStream& Plain(const TBytes& Plain, int Level = CompressionLevel) {
        FBuilder.AddPlainChunk(Plain, Level);
        FLevel12.push_back(Level == CompressionLevel ||
                           fixture::PlainBlock(Plain, Level) == fixture::PlainBlock(Plain));
        return *this;
    }
    TGoldenStream& SubBlocks(const TBytes& Plain) {  // always level 12
        FBuilder.AddSubBlockChunk(Plain);
        FLevel12.push_back(true);
        return *this;
    }
    const TStreamBuilder& Builder() const { return FBuilder; }
    // The rows the stream's chunks must be: those level 12 rebuilds.
    void AddRows(std::vector<TRowOf>& Rows) const {
        for (size_t I = 0; I < FLevel12.size(); ++I)
            if (FLevel12[I]) Rows.push_back({static_cast<uint8_t>(FBuilder.Records()[I].ChunkType), FBuilder.Plain(I)});
    }

private:
    TStreamBuilder FBuilder;
    std::vector<bool> FLevel12;
};

struct TGoldenInput {
    TBytes Input;
    std::vector<TStreamBuilder> Streams;
    std::vector<TRowOf> Rows;  // by construction, in input order
};

// The input's streams, in input order, for the database and the rows.
void SetStreams(TGoldenInput& Golden, std::initializer_list<const TGoldenStream*> Streams) {
    for (const TGoldenStream* Stream : Streams) {
        Golden.Streams.push_back(Stream->Builder());
        Stream->AddRows(Golden.Rows);
    }
}

// Every row of a container, read by the format: blocks each opened by a
// 32-bit count (negative: the end, which is the last four bytes; 0: a raw
// block, its 32-bit length and bytes; n: a stream block of n rows of a type
// byte and a 32-bit plain size, a 64-bit total that is their sum, the data
// area of that many plain bytes in row order, and n + 1 gaps, each a 32-bit
// length and bytes).
std::vector<TRowOf> RowsOf(const TBytes& Container) {
    std::vector<TRowOf> Rows;
    fixture::TContainerReader Reader(Container);
    for (int32_t Count = Reader.ReadInt32(); Count >= 0; Count = Reader.ReadInt32()) {
        if (Count == 0) {
            Reader.Skip(Reader.ReadInt32());
            continue;
        }
        const size_t First = Rows.size();
        int64_t Sum = 0;
        for (int32_t I = 0; I < Count; ++I) {
            const uint8_t Type = Reader.ReadUInt8();
            const int32_t Size = Reader.ReadInt32();
            Rows.push_back({Type, TBytes(static_cast<size_t>(Size))});
            Sum += Size;
        }
        EXPECT_EQ(Reader.ReadInt64(), Sum) << "a stream block's total";
        for (size_t I = First; I < Rows.size(); ++I) {
            const uint8_t* Plain = Reader.Skip(static_cast<int64_t>(Rows[I].Plain.size()));
            std::copy(Plain, Plain + Rows[I].Plain.size(), Rows[I].Plain.begin());
        }
        for (int32_t I = 0; I <= Count; ++I) Reader.Skip(Reader.ReadInt32());
    }
    EXPECT_TRUE(Reader.AtEnd()) << "bytes after the end marker";
    return Rows;
}

// Raw filler that brings the input to exactly Offset bytes.
void PadTo(TInputBuilder& Input, int64_t Offset, uint32_t Seed) {
    ASSERT_GE(Offset, Input.Size());
    Input.AddRaw(Incompressible(static_cast<size_t>(Offset - Input.Size()), Seed));
}

// One step: kept and rejected chunks of both types, a stream that stays raw
// (level 9 throughout), and raw bytes between them.
TGoldenInput OneStep() {
    TGoldenInput Golden;
    TGoldenStream Mixed(301);
    Mixed.Plain(Compressible(70000, 1)).Raw(Incompressible(300, 2)).SubBlocks(Compressible(0x50000, 3));
    Mixed.Plain(Compressible(20000, 4), 9).Plain(Compressible(5000, 5));
    TGoldenStream Raw(302);
    Raw.Plain(Compressible(30000, 6), 9).Plain(Compressible(30000, 7), 9);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(1000, 8))
        .AddStream(Mixed.Builder())
        .AddRaw(Incompressible(2000, 9))
        .AddStream(Raw.Builder());
    Input.AddRaw(Incompressible(700, 10));
    Golden.Input = Input.Bytes();
    SetStreams(Golden, {&Mixed, &Raw});
    return Golden;
}

// Four steps and a bit.  Step 1 ends inside a sub-block chunk of more than a
// stream block of decoded bytes (it is carried into step 2); step 2 holds many small
// chunks of a stream whose records run on into step 3, and its last row is
// rejected; step 3 ends with a kept chunk that crosses into step 4; step 4
// holds a stream of a sub-block chunk and a short block made at level 9 that
// level 12 makes alike (both are rows), and a short tail.
TGoldenInput SeveralSteps() {
    TGoldenInput Golden;
    TGoldenStream Big(311);
    Big.Plain(Compressible(40000, 20)).SubBlocks(Tiled(StreamBlockLimit + 0x123457, 21));
    TGoldenStream Many(312);
    for (uint32_t I = 0; I < 400; ++I) {
        Many.Plain(Compressible(30000 + 37 * I, 100 + I), I % 17 == 16 ? 9 : 12);
        Many.Raw(Incompressible(150000 + 11 * I, 600 + I));
    }
    Many.Plain(Compressible(50000, 22), 9);
    TGoldenStream Across(313);
    Across.SubBlocks(Compressible(0x90000, 23)).Plain(Compressible(60000, 24));
    TGoldenStream Raw(314);
    Raw.SubBlocks(Compressible(0x40000, 25)).Plain(Compressible(1000, 26), 9);
    // Big's sub-block chunk must run into step 2.
    const int64_t BigAt = WindowStep - 300000;
    TInputBuilder Input;
    PadTo(Input, BigAt, 30);
    Input.AddStream(Big.Builder()).AddRaw(Incompressible(50000, 31)).AddStream(Many.Builder());
    const TChunkRecord& AcrossFirst = Across.Builder().Records()[0];
    const int64_t AcrossChunk = AcrossFirst.StartOffset + AcrossFirst.PackedSize / 2;
    PadTo(Input, 3 * int64_t{WindowStep} - AcrossChunk, 32);
    Input.AddStream(Across.Builder())
        .AddRaw(Incompressible(3000, 33))
        .AddStream(Raw.Builder())
        .AddRaw(Incompressible(4321, 34));
    Golden.Input = Input.Bytes();
    SetStreams(Golden, {&Big, &Many, &Across, &Raw});
    return Golden;
}

struct TGoldenCase {
    const char* Name;
    TGoldenInput (*Make)();
    uint64_t Digest;
    size_t Size;
};

class GoldenContainers : public ::testing::TestWithParam<TGoldenCase> {};

TEST_P(GoldenContainers, HoldTheChunksLevel12RebuildsAreThoseRecordedAndDecodeBack) {
    const TGoldenInput Golden = GetParam().Make();
    TTempDirectory Directory;
    fixture::TStreamList Streams(Golden.Streams.begin(), Golden.Streams.end());
    fixture::WriteDatabase(Directory.Path(), Streams);
    const TBytes First = EncodeBytes(Golden.Input, Directory.Path(), 1);
    std::printf("%s: digest 0x%016llx size %zu\n", GetParam().Name, static_cast<unsigned long long>(Digest(First)),
                First.size());
    EXPECT_EQ(Digest(First), GetParam().Digest);
    EXPECT_EQ(First.size(), GetParam().Size);
    const std::vector<TRowOf> Rows = RowsOf(First);
    EXPECT_EQ(Rows.size(), Golden.Rows.size()) << "rows against chunks that level 12 rebuilds";
    EXPECT_TRUE(Rows == Golden.Rows) << "the rows are not the chunks that level 12 rebuilds, in input order";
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
