// Encode mode in memory: inputs with LZ4 streams inside, their database files
// in a temporary directory, and the container checked block by block or byte
// for byte.  Every case also decodes its container with the real decoder and
// expects the input back, and encodes on one and on several processors.
#include <gtest/gtest.h>

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "codec/LibraryIdentity.h"
#include "common/Sha256.h"
#include "database/VerdictStore.h"
#include "container/Container.h"
#include "encoder/Pipeline.h"
#include "encoder/EncoderState.h"
#include "EncoderHarness.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::Repeated;
using fixture::TBytes;
using fixture::Tiled;
using fixture::TInputBuilder;
using fixture::TStreamBuilder;
using fixture::TTempDirectory;
using namespace testing_encoder;

std::string Database(const TTempDirectory& Directory, const fixture::TStreamList& Streams) {
    fixture::WriteDatabase(Directory.Path(), Streams);
    return Directory.Path();
}

// ------------------------------------------------------------ pass-through

struct TRawCase {
    const char* Name;
    int64_t Size;
    bool WithDatabase;
};

class RawInput : public ::testing::TestWithParam<TRawCase> {};

TEST_P(RawInput, GoesOutAsRawBlocksOfOneStepEach) {
    const TBytes Input = Incompressible(static_cast<size_t>(GetParam().Size), 5);
    TTempDirectory Directory;
    // An unrelated stream makes the search run without finding anything.
    const TStreamBuilder Unrelated = TStreamBuilder(77).AddPlainChunk(Compressible(3000, 78));
    const std::string Path = GetParam().WithDatabase ? Database(Directory, {Unrelated}) : Directory.Path() + "/none";

    TContainerWriter Expected;
    for (int64_t At = 0; At < GetParam().Size; At += WindowStep)
        Expected.Raw(Slice(Input, At, std::min<int64_t>(At + WindowStep, GetParam().Size)));
    EXPECT_TRUE(EncodeChecked(Input, Path) == Expected.End().Bytes());
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, RawInput,
                         ::testing::Values(TRawCase{"Empty", 0, false}, TRawCase{"TenBytes", 10, false},
                                           TRawCase{"OneStepAndFive", WindowStep + 5, false},
                                           TRawCase{"TenBytesWithDatabase", 10, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RawInput, WorkedExampleBytesAreLiteral) {
    TTempDirectory Directory;
    const TBytes Ten = Incompressible(10, 6);
    EXPECT_TRUE(EncodeChecked({}, Directory.Path()) == (TBytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(EncodeChecked(Ten, Directory.Path()) ==
                Concat({{0, 0, 0, 0, 0x0A, 0, 0, 0}, Ten, {0xFF, 0xFF, 0xFF, 0xFF}}));
}

// ------------------------------------------------------------ worked example

TEST(StreamBlock, WorkedExampleOfTheContainerFormatByteForByte) {
    // A 2,000-byte plain whose level-12 block is exactly 600 bytes; the
    // stream is that one chunk, so its signature is the chunk's first 512
    // bytes.
    const TBytes Plain = fixture::TunedPlain(2000, 600, 31);
    const TStreamBuilder Stream = TStreamBuilder(31, 0).AddPlainChunk(Plain);
    ASSERT_EQ(Stream.Size(), 600);
    TInputBuilder Input;
    Input.AddRaw(Repeated(100, 'A')).AddStream(Stream).AddRaw(Repeated(30, 'B'));
    TTempDirectory Directory;

    const TBytes Expected = Concat({{0x01, 0x00, 0x00, 0x00},
                                    {0x02},
                                    {0xD0, 0x07, 0x00, 0x00},
                                    {0xD0, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                    Plain,
                                    {0x64, 0x00, 0x00, 0x00},
                                    Repeated(100, 'A'),
                                    {0x1E, 0x00, 0x00, 0x00},
                                    Repeated(30, 'B'),
                                    {0xFF, 0xFF, 0xFF, 0xFF}});
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Database(Directory, {Stream})) == Expected);
}

// ------------------------------------------------------ one-step cases

// An input, the database streams in database order (and files written by
// hand), and the chunks the container must carry.
struct TBuilt {
    TBytes Input;
    std::vector<TStreamBuilder> Streams;
    std::vector<std::pair<std::string, TBytes>> Files;
    std::vector<TKept> Kept;
};

struct TStepCase {
    const char* Name;
    std::function<TBuilt()> Build;
};

TBuilt PlainAtLevel12IsKept() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(101).AddPlainChunk(Compressible(5000, 1)));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 2)).AddStream(B.Streams[0]).AddRaw(Incompressible(50, 3));
    B.Input = Input.Bytes();
    B.Kept = {KeptChunk(B.Streams[0], Input.StreamStart(0), 0)};
    return B;
}

TBuilt PlainAtOtherLevelsIsRejected() {
    TBuilt B;
    const TBytes Plain = Compressible(20000, 4);
    TStreamBuilder Stream(102);
    for (const int Level : {1, 4, 9}) {
        EXPECT_NE(fixture::PlainBlock(Plain, Level), fixture::PlainBlock(Plain, 12)) << "level " << Level;
        Stream.AddPlainChunk(Plain, Level).AddRaw(Incompressible(10, 5));
    }
    B.Streams.push_back(Stream);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(64, 6)).AddStream(Stream);
    B.Input = Input.Bytes();
    return B;
}

TBuilt SubBlockChunkIsKept() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(103).AddSubBlockChunk(Compressible(SubBlockSize + 5000, 7)));
    TInputBuilder Input;
    Input.AddStream(B.Streams[0]).AddRaw(Incompressible(9, 8));
    B.Input = Input.Bytes();
    B.Kept = {KeptChunk(B.Streams[0], 0, 0)};
    return B;
}

TBuilt IncompressiblePlainBlockStaysRaw() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(104).AddPlainChunk(Incompressible(3000, 9)));
    B.Input = B.Streams[0].Bytes();
    return B;
}

TBuilt IncompressibleSubBlockChunkIsKept() {
    // Longer than its plain bytes, yet rebuilt exactly: the decoder must not
    // let it spill into the next row.
    TBuilt B;
    B.Streams.push_back(
        TStreamBuilder(105).AddSubBlockChunk(Incompressible(5000, 10)).AddPlainChunk(Compressible(4000, 11)));
    B.Input = B.Streams[0].Bytes();
    B.Kept = {KeptChunk(B.Streams[0], 0, 0), KeptChunk(B.Streams[0], 0, 1)};
    return B;
}

TBuilt TypesZeroAndThreeAreRejected() {
    TBuilt B;
    const TBytes First = Compressible(3000, 12);
    const TBytes Second = Compressible(3000, 13);
    B.Streams.push_back(TStreamBuilder(106)
                            .AddChunk(0, fixture::PlainBlock(First), 3000)
                            .AddChunk(3, fixture::PlainBlock(Second), 3000));
    B.Input = B.Streams[0].Bytes();
    return B;
}

TBuilt SeveralChunksWithRawBytesBetween() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(107)
                            .AddPlainChunk(Compressible(7000, 14))
                            .AddRaw(Incompressible(77, 15))
                            .AddSubBlockChunk(Compressible(9000, 16))
                            .AddPlainChunk(Compressible(1500, 17))
                            .AddRaw(Incompressible(13, 18)));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 19)).AddStream(B.Streams[0]).AddRaw(Incompressible(40, 20));
    B.Input = Input.Bytes();
    for (size_t I = 0; I < 3; ++I) B.Kept.push_back(KeptChunk(B.Streams[0], Input.StreamStart(0), I));
    return B;
}

TBuilt StreamOccurringTwiceIsKeptOnce() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(108).AddPlainChunk(Compressible(6000, 21)));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(30, 22)).AddStream(B.Streams[0]).AddRaw(Incompressible(30, 23)).AddStream(B.Streams[0]);
    B.Input = Input.Bytes();
    B.Kept = {KeptChunk(B.Streams[0], Input.StreamStart(0), 0)};
    return B;
}

// Two files with one signature describe the same bytes differently: the first
// says chunk X, the second chunk Y after it.  The later file in database
// order is followed; both are used up, so the pair occurring again stays raw.
TBuilt SameSignature(bool XFirst) {
    TBuilt B;
    const TBytes X = Compressible(5000, 24);
    const TBytes Y = Compressible(5000, 25);
    const TStreamBuilder OnlyX = TStreamBuilder(109).AddPlainChunk(X);
    const TStreamBuilder OnlyY = TStreamBuilder(109).AddRaw(fixture::PlainBlock(X)).AddPlainChunk(Y);
    EXPECT_EQ(OnlyX.Signature(), OnlyY.Signature());
    B.Streams = XFirst ? std::vector{OnlyX, OnlyY} : std::vector{OnlyY, OnlyX};
    TInputBuilder Input;
    Input.AddRaw(Incompressible(10, 26)).AddStream(OnlyY).AddStream(OnlyY);
    B.Input = Input.Bytes();
    B.Kept = {XFirst ? KeptChunk(OnlyY, Input.StreamStart(0), 0) : KeptChunk(OnlyX, Input.StreamStart(0), 0)};
    return B;
}

TBuilt SignatureEndingAtTheEndOfTheInputMatches() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(110, 0).AddPlainChunk(fixture::TunedPlain(2000, SignatureSize, 27)));
    EXPECT_EQ(B.Streams[0].Size(), SignatureSize);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 28)).AddStream(B.Streams[0]);
    B.Input = Input.Bytes();
    B.Kept = {KeptChunk(B.Streams[0], 100, 0)};
    return B;
}

TBuilt SignatureCutByTheEndNeverMatches() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(111, 0).AddPlainChunk(fixture::TunedPlain(2000, SignatureSize, 29)));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 30)).AddStreamPrefix(B.Streams[0], SignatureSize - 1);
    B.Input = Input.Bytes();
    return B;
}

// A record that begins inside the chunk before it stops the walk for good:
// the stream stays followed and nothing more is searched, so a later stream
// stays raw.
TBuilt RecordBeforeTheEndOfThePreviousChunk() {
    TBuilt B;
    TStreamBuilder First(112);
    First.AddPlainChunk(Compressible(4000, 31)).AddPlainChunk(Compressible(4000, 32));
    First.AddRecord({First.Records()[1].StartOffset + 5, 100, 50, 2});
    B.Streams.push_back(First);
    B.Streams.push_back(TStreamBuilder(113).AddPlainChunk(Compressible(4000, 33)));
    TInputBuilder Input;
    Input.AddStream(B.Streams[0]).AddRaw(Incompressible(20, 34)).AddStream(B.Streams[1]);
    B.Input = Input.Bytes();
    B.Kept = {KeptChunk(B.Streams[0], 0, 0), KeptChunk(B.Streams[0], 0, 1)};
    return B;
}

// A file with a signature and no chunk record takes no part in the search:
// were it followed (it is the later of two equal signatures), nothing would
// be kept, and its empty record list would be walked.
TBuilt FileWithoutRecordsNeverMatches() {
    TBuilt B;
    B.Streams.push_back(TStreamBuilder(114).AddPlainChunk(Compressible(3000, 35)));
    B.Files = {{"9999.zlm", Concat({B.Streams[0].Signature(), Incompressible(12, 36)})}};
    B.Input = B.Streams[0].Bytes();
    B.Kept = {KeptChunk(B.Streams[0], 0, 0)};
    return B;
}

class OneStep : public ::testing::TestWithParam<TStepCase> {};

TEST_P(OneStep, KeepsExactlyTheChunksThatRebuild) {
    const TBuilt B = GetParam().Build();
    TTempDirectory Directory;
    fixture::TStreamList List(B.Streams.begin(), B.Streams.end());
    fixture::WriteDatabase(Directory.Path(), List);
    for (const auto& [Name, Bytes] : B.Files) fixture::WriteFile(Directory.Path() + "/" + Name, Bytes);
    EXPECT_TRUE(EncodeChecked(B.Input, Directory.Path()) == OneStepContainer(B.Input, B.Kept));
}

INSTANTIATE_TEST_SUITE_P(
    Generated, OneStep,
    ::testing::Values(TStepCase{"PlainAtLevel12IsKept", PlainAtLevel12IsKept},
                      TStepCase{"PlainAtOtherLevelsIsRejected", PlainAtOtherLevelsIsRejected},
                      TStepCase{"SubBlockChunkIsKept", SubBlockChunkIsKept},
                      TStepCase{"IncompressiblePlainBlockStaysRaw", IncompressiblePlainBlockStaysRaw},
                      TStepCase{"IncompressibleSubBlockChunkIsKept", IncompressibleSubBlockChunkIsKept},
                      TStepCase{"TypesZeroAndThreeAreRejected", TypesZeroAndThreeAreRejected},
                      TStepCase{"SeveralChunksWithRawBytesBetween", SeveralChunksWithRawBytesBetween},
                      TStepCase{"StreamOccurringTwiceIsKeptOnce", StreamOccurringTwiceIsKeptOnce},
                      TStepCase{"SameSignatureLaterFileIsFollowed", [] { return SameSignature(true); }},
                      TStepCase{"SameSignatureOrderDecides", [] { return SameSignature(false); }},
                      TStepCase{"SignatureEndingAtTheEndOfTheInputMatches", SignatureEndingAtTheEndOfTheInputMatches},
                      TStepCase{"SignatureCutByTheEndNeverMatches", SignatureCutByTheEndNeverMatches},
                      TStepCase{"RecordBeforeTheEndOfThePreviousChunk", RecordBeforeTheEndOfThePreviousChunk},
                      TStepCase{"FileWithoutRecordsNeverMatches", FileWithoutRecordsNeverMatches}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------ lying records

// A genuine chunk, then a record that lies; the genuine chunk is kept, the
// lie costs nothing but its bytes going out raw.  AddLie returns what the
// lying chunk decodes to when the lie is harmless and the chunk is kept.
struct TLieCase {
    const char* Name;
    std::function<TBytes(TStreamBuilder&)> AddLie;
};

class LyingRecord : public ::testing::TestWithParam<TLieCase> {};

TEST_P(LyingRecord, NeverBreaksTheRoundTrip) {
    TStreamBuilder Stream(120);
    Stream.AddPlainChunk(Compressible(3000, 40)).AddRaw(Incompressible(16, 41));
    const TBytes LiePlain = GetParam().AddLie(Stream);
    Stream.AddRaw(Incompressible(700, 42));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(50, 43)).AddStream(Stream).AddRaw(Incompressible(50, 44));
    TTempDirectory Directory;

    std::vector<TKept> Kept = {KeptChunk(Stream, 50, 0)};
    if (!LiePlain.empty()) {
        Kept.push_back(KeptChunk(Stream, 50, 1));
        Kept.back().Plain = LiePlain;
    }
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Database(Directory, {Stream})) == OneStepContainer(Input.Bytes(), Kept));
}

int32_t Here(const TStreamBuilder& Stream) { return static_cast<int32_t>(Stream.Size()); }

TBytes Record(TStreamBuilder& Stream, const TChunkRecord& Info) {
    Stream.AddRecord(Info);
    return {};
}

TBytes Damaged(TBytes Bytes) {
    for (size_t I = Bytes.size() / 3; I < Bytes.size(); I += 7) Bytes[I] ^= 0x5A;
    return Bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, LyingRecord,
    ::testing::Values(TLieCase{"HugeUnpackedSize",
                               [](TStreamBuilder& S) {
                                   return Record(S, {Here(S), 0x7FFFFFFF, 100, 2});
                               }},
                      TLieCase{"NegativeUnpackedSize",
                               [](TStreamBuilder& S) {
                                   return Record(S, {Here(S), -1, 100, 2});
                               }},
                      TLieCase{"NegativePackedSize",
                               [](TStreamBuilder& S) {
                                   return Record(S, {Here(S), 1000, -100, 2});
                               }},
                      TLieCase{"SubBlockChunkWithNegativeUnpackedSize",
                               [](TStreamBuilder& S) {
                                   const TBytes Plain = Compressible(7000, 47);
                                   S.AddChunk(1, fixture::SubBlockChunk(Plain), -1);
                                   return Plain;
                               }},
                      TLieCase{"ZeroPackedSize",
                               [](TStreamBuilder& S) {
                                   return Record(S, {Here(S), 1000, 0, 1});
                               }},
                      TLieCase{"PackedSizePastTheInput",
                               [](TStreamBuilder& S) {
                                   return Record(S, {Here(S), 1000, 0x7FFFFFF0, 2});
                               }},
                      TLieCase{"StartPastEverything",
                               [](TStreamBuilder& S) {
                                   return Record(S, {0x7FFFFFFF, 1000, 100, 2});
                               }},
                      TLieCase{"DamagedPlainBlock",
                               [](TStreamBuilder& S) {
                                   S.AddChunk(2, Damaged(fixture::PlainBlock(Compressible(5000, 45))), 5000);
                                   return TBytes{};
                               }},
                      TLieCase{"DamagedSubBlockChunk",
                               [](TStreamBuilder& S) {
                                   S.AddChunk(1, Damaged(fixture::SubBlockChunk(Compressible(5000, 46))), 5000);
                                   return TBytes{};
                               }},
                      TLieCase{"SubBlockHeaderPastTheChunk",
                               [](TStreamBuilder& S) {
                                   TBytes Chunk = fixture::SubBlockChunk(Compressible(5000, 47));
                                   Chunk[0] = 0xFF;
                                   Chunk[1] = 0xFF;
                                   S.AddChunk(1, Chunk, 5000);
                                   return TBytes{};
                               }},
                      TLieCase{"PlainBlockWithWrongUnpackedSize",
                               [](TStreamBuilder& S) {
                                   S.AddChunk(2, fixture::PlainBlock(Compressible(5000, 48)), 4999);
                                   return TBytes{};
                               }},
                      // A sub-block chunk reports its own plain total: the record's size
                      // is only a hint, even an absurd one.
                      TLieCase{"SubBlockChunkWithAbsurdUnpackedSize",
                               [](TStreamBuilder& S) {
                                   const TBytes Plain = Compressible(5000, 49);
                                   S.AddChunk(1, fixture::SubBlockChunk(Plain), 0x7FFFFFFF);
                                   return Plain;
                               }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------ window steps

// Random bytes, then a stream whose header ends HeaderEnd bytes into the
// input, then more random bytes up to Size.
struct TStepInput {
    TBytes Input;
    int64_t ChunkStart;
    int64_t ChunkEnd;
};

TStepInput AroundStep(const TStreamBuilder& Stream, int64_t ChunkStart, int64_t After, uint32_t Seed) {
    const int64_t StreamStart = ChunkStart - Stream.Records()[0].StartOffset;
    TInputBuilder Input;
    Input.AddRaw(Incompressible(static_cast<size_t>(StreamStart), Seed))
        .AddStream(Stream)
        .AddRaw(Incompressible(static_cast<size_t>(After), Seed + 1));
    return {Input.Bytes(), ChunkStart, ChunkStart + Stream.Records()[0].PackedSize};
}

TEST(WindowSteps, ChunkStartingExactlyAtTheWindowEndIsDecodedInThatStep) {
    const TStreamBuilder Stream = TStreamBuilder(130).AddPlainChunk(Compressible(10000, 50));
    const TStepInput In = AroundStep(Stream, WindowStep, 100000, 51);
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Streams({{2, Stream.Plain(0)}}, {Slice(In.Input, 0, WindowStep), {}})
        .Raw(Slice(In.Input, In.ChunkEnd, static_cast<int64_t>(In.Input.size())))
        .End();
    EXPECT_TRUE(EncodeChecked(In.Input, Database(Directory, {Stream})) == Expected.Bytes());
}

TEST(WindowSteps, ChunkStartingPastTheWindowEndWaitsForTheNextStep) {
    const TStreamBuilder Stream = TStreamBuilder(131).AddPlainChunk(Compressible(10000, 52));
    const TStepInput In = AroundStep(Stream, WindowStep + 1, 100000, 53);
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Raw(Slice(In.Input, 0, WindowStep))
        .Streams({{2, Stream.Plain(0)}}, {Slice(In.Input, WindowStep, In.ChunkStart),
                                          Slice(In.Input, In.ChunkEnd, static_cast<int64_t>(In.Input.size()))})
        .End();
    EXPECT_TRUE(EncodeChecked(In.Input, Database(Directory, {Stream})) == Expected.Bytes());
}

// The last row starts 4,096 bytes before the step boundary with 8,192 packed
// bytes: the step's last gap is empty and the next step starts 4,096 bytes
// in.  The next step's own rows are all rejected, so it writes one raw block
// from the carry on.
TEST(WindowSteps, ChunkAcrossTheStepBoundaryCarriesItsTail) {
    const TStreamBuilder Across = TStreamBuilder(132, 0).AddPlainChunk(fixture::TunedPlain(20000, 8192, 54));
    ASSERT_EQ(Across.Size(), 8192);
    const TStreamBuilder Rejected = TStreamBuilder(133)
                                        .AddPlainChunk(Compressible(20000, 55), 9)
                                        .AddChunk(3, fixture::PlainBlock(Compressible(3000, 56)), 3000);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(WindowStep - 4096, 57))
        .AddStream(Across)
        .AddRaw(Incompressible(1000, 58))
        .AddStream(Rejected)
        .AddRaw(Incompressible(1000, 59));
    const TBytes& Bytes = Input.Bytes();
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Streams({{2, Across.Plain(0)}}, {Slice(Bytes, 0, WindowStep - 4096), {}})
        .Raw(Slice(Bytes, WindowStep + 4096, static_cast<int64_t>(Bytes.size())))
        .End();
    EXPECT_TRUE(EncodeChecked(Bytes, Database(Directory, {Across, Rejected})) == Expected.Bytes());
}

// Plain bytes whose last sub-block owes nothing to the first: text, then a
// run of a letter the text never uses.  That sub-block's packed bytes are a
// plain LZ4 block of their own, which a second database stream can describe.
struct TNestedChunk {
    TBytes Text = Compressible(SubBlockSize, 60);
    TBytes Run = Repeated(150000, 'Z');
    TBytes Plain = Concat({Text, Run});
};

TStreamBuilder InnerStream(const TBytes& Chunk, const TBytes& Run) {
    const auto [Offset, Length] = SubBlockAt(Chunk, 1);
    const TBytes Inner = Slice(Chunk, Offset, Offset + Length);
    TBytes Check(Run.size());
    EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Inner.data()), reinterpret_cast<char*>(Check.data()),
                                  Length, static_cast<int>(Check.size())),
              static_cast<int>(Run.size()));
    EXPECT_GE(Length, SignatureSize);
    return TStreamBuilder(140, 0).AddChunk(2, Inner, static_cast<int32_t>(Run.size()));
}

// A stream found in the carry (inside the previous step's last chunk) makes
// rows that overlap what was written: they are dropped, the stream is used
// up, and its later occurrence stays raw too.
TEST(WindowSteps, StreamFoundInsideTheCarryIsDroppedAndUsedUp) {
    const TNestedChunk Nested;
    const TStreamBuilder Outer = TStreamBuilder(141).AddSubBlockChunk(Nested.Plain);
    const TStreamBuilder Inner = InnerStream(fixture::SubBlockChunk(Nested.Plain), Nested.Run);
    const int64_t ChunkStart = WindowStep - 1000;
    TInputBuilder Input;
    Input.AddRaw(Incompressible(static_cast<size_t>(ChunkStart - SignatureSize), 61))
        .AddStream(Outer)
        .AddRaw(Incompressible(5000, 62))
        .AddStream(Inner)
        .AddRaw(Incompressible(5000, 63));
    const TBytes& Bytes = Input.Bytes();
    const int64_t ChunkEnd = ChunkStart + Outer.Records()[0].PackedSize;
    // The inner stream lies wholly past the boundary, in the carry; and it
    // would be kept on its own, so only the overlap can drop it.
    ASSERT_GE(ChunkStart + SubBlockAt(fixture::SubBlockChunk(Nested.Plain), 1).first, WindowStep);
    ASSERT_TRUE(Inner.Bytes() == fixture::PlainBlock(Nested.Run));
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Streams({{1, Nested.Plain}}, {Slice(Bytes, 0, ChunkStart), {}})
        .Raw(Slice(Bytes, ChunkEnd, static_cast<int64_t>(Bytes.size())))
        .End();
    EXPECT_TRUE(EncodeChecked(Bytes, Database(Directory, {Outer, Inner})) == Expected.Bytes());
}

// The last chunk of step 1 is rejected (its first sub-block was made at level
// 9), so nothing is carried; but it still counts for the emitted end, so the
// stream found inside its tail in step 2 is dropped and goes out raw.
TEST(WindowSteps, RejectedRowStillCountsForTheEmittedEnd) {
    const TNestedChunk Nested;
    ASSERT_NE(fixture::PlainBlock(Nested.Text, 9), fixture::PlainBlock(Nested.Text, 12));
    const TBytes Chunk = IndependentSubBlocks({{Nested.Text, 9}, {Nested.Run, 12}});
    const TStreamBuilder Outer = TStreamBuilder(142).AddChunk(1, Chunk, static_cast<int32_t>(Nested.Plain.size()));
    const TStreamBuilder Inner = InnerStream(Chunk, Nested.Run);
    const int64_t ChunkStart = WindowStep - 1000;
    ASSERT_GE(ChunkStart + SubBlockAt(Chunk, 1).first, WindowStep);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(static_cast<size_t>(ChunkStart - SignatureSize), 64))
        .AddStream(Outer)
        .AddRaw(Incompressible(5000, 65));
    const TBytes& Bytes = Input.Bytes();
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Raw(Slice(Bytes, 0, WindowStep)).Raw(Slice(Bytes, WindowStep, static_cast<int64_t>(Bytes.size()))).End();
    EXPECT_TRUE(EncodeChecked(Bytes, Database(Directory, {Outer, Inner})) == Expected.Bytes());
}

// A stream whose chunks lie on both sides of the step boundary is walked on
// in the next step from position 0; the bytes between its chunks are not
// searched, so another stream inside them stays raw.
TEST(WindowSteps, StreamStraddlingStepsIsWalkedOnWithoutSearchingBetween) {
    const TStreamBuilder Hidden = TStreamBuilder(150).AddPlainChunk(Compressible(3000, 70));
    const int64_t FirstChunk = WindowStep - 300000;
    TStreamBuilder Straddling(151);
    Straddling.AddRaw(Incompressible(1000, 71)).AddPlainChunk(Compressible(8000, 72));
    const int64_t StreamStart = FirstChunk - Straddling.Records()[0].StartOffset;
    // Filler up to 200 bytes past the boundary, the hidden stream, filler.
    Straddling.AddRaw(Incompressible(static_cast<size_t>(WindowStep + 200 - StreamStart - Straddling.Size()), 73))
        .AddRaw(Hidden.Bytes())
        .AddRaw(Incompressible(3000, 74))
        .AddPlainChunk(Compressible(8000, 75));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(static_cast<size_t>(StreamStart), 76))
        .AddStream(Straddling)
        .AddRaw(Incompressible(20000, 77));
    const TBytes& Bytes = Input.Bytes();
    const TKept A = KeptChunk(Straddling, StreamStart, 0);
    const TKept B = KeptChunk(Straddling, StreamStart, 1);
    ASSERT_LT(A.End, WindowStep);
    ASSERT_GT(B.Start, WindowStep + 200);
    TTempDirectory Directory;

    TContainerWriter Expected;
    Expected.Streams({{2, A.Plain}}, {Slice(Bytes, 0, A.Start), Slice(Bytes, A.End, WindowStep)})
        .Streams({{2, B.Plain}},
                 {Slice(Bytes, WindowStep, B.Start), Slice(Bytes, B.End, static_cast<int64_t>(Bytes.size()))})
        .End();
    EXPECT_TRUE(EncodeChecked(Bytes, Database(Directory, {Hidden, Straddling})) == Expected.Bytes());
}

// Many streams spread over a whole step, among many more database streams,
// some of which share a planted stream's first 8 bytes (or all but its last
// byte): every planted stream is found at its place, no decoy ever is.  The
// search's filter runs on all workers over segments of the step.
TEST(WindowSteps, SearchFindsEveryStreamAmongManyAndNoDecoy) {
    std::vector<TStreamBuilder> Planted;
    std::vector<TStreamBuilder> All;
    for (uint32_t I = 0; I < 60; ++I) {
        Planted.push_back(TStreamBuilder(1000 + I).AddPlainChunk(Compressible(2000 + 37 * I, 2000 + I)));
        TBytes Decoy = Planted.back().Signature();
        if (I % 2 == 0)
            Decoy.back() ^= 1;
        else
            for (size_t B = 8; B < Decoy.size(); ++B) Decoy[B] ^= 0x33;
        TStreamBuilder Fake(5000 + I);
        Fake.AddPlainChunk(Compressible(100, 6000 + I)).SetSignature(Decoy);
        All.push_back(Planted.back());
        All.push_back(Fake);  // later in database order: would be followed if it matched
    }
    for (uint32_t I = 0; I < 3000; ++I) All.push_back(TStreamBuilder(9000 + I).AddPlainChunk(Repeated(600, 'q')));

    TInputBuilder Input;
    std::vector<TKept> Kept;
    for (size_t I = 0; I < Planted.size(); ++I) {
        // Gaps of every length modulo 64 and large jumps across segments.
        Input.AddRaw(Incompressible(900000 + 4099 * I + I % 64, 7000 + static_cast<uint32_t>(I)));
        Input.AddStream(Planted[I]);
        Kept.push_back(KeptChunk(Planted[I], Input.StreamStart(I), 0));
    }
    Input.AddRaw(Incompressible(777, 8000));
    ASSERT_LT(Input.Size(), WindowStep);
    TTempDirectory Directory;
    fixture::TStreamList List(All.begin(), All.end());
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Database(Directory, List)) == OneStepContainer(Input.Bytes(), Kept));
}

TEST(WindowSteps, ManyStreamsSharingTheOpeningBytesKeepTheTieRule) {
    // Every signature here opens with 504 zero bytes, and the input is mostly
    // zeros: each position passes the prefix test.  Two database streams have
    // the same whole signature; the later one (whose record is true) is the
    // one followed, the earlier (whose record lies) only used up.
    const auto Opening = [](uint32_t Seed) {
        TBytes Header = Repeated(SignatureSize - 8, 0);
        const TBytes Tail = Incompressible(8, Seed);
        Header.insert(Header.end(), Tail.begin(), Tail.end());
        return Header;
    };
    std::vector<TStreamBuilder> All;
    for (uint32_t I = 0; I < 400; ++I)
        All.push_back(TStreamBuilder(I, 0).AddRaw(Opening(100 + I)).AddPlainChunk(Compressible(600, I)));
    TStreamBuilder Real(1, 0);
    Real.AddRaw(Opening(7)).AddPlainChunk(Compressible(5000, 8));
    const TChunkRecord& True = Real.Records()[0];
    TStreamBuilder Lying(2, 0);
    Lying.AddRaw(Opening(7)).AddRecord({True.StartOffset + 1, True.UnpackedSize, True.PackedSize, True.ChunkType});
    All.push_back(Lying);
    All.push_back(Real);

    TInputBuilder Input;
    Input.AddRaw(Repeated(200000, 0)).AddStream(Real).AddRaw(Repeated(3000, 0));
    TTempDirectory Directory;
    fixture::TStreamList List(All.begin(), All.end());
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Database(Directory, List)) ==
                OneStepContainer(Input.Bytes(), {KeptChunk(Real, Input.StreamStart(0), 0)}));
}

TEST(WindowSteps, ANegativePackedSizeMovesTheScanBack) {
    // The walk goes on from the lying record's start plus its size, so a
    // later record that starts behind the lie is still reached.
    TStreamBuilder Stream(130);
    Stream.AddPlainChunk(Compressible(3000, 50)).AddRaw(Incompressible(16, 51));
    const int32_t Behind = static_cast<int32_t>(Stream.Size());
    Stream.AddRecord({Behind + 100, 1000, -100, 2});
    Stream.AddPlainChunk(Compressible(4000, 52)).AddRaw(Incompressible(40, 53));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(64, 54)).AddStream(Stream);
    TTempDirectory Directory;
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Database(Directory, {Stream})) ==
                OneStepContainer(Input.Bytes(), {KeptChunk(Stream, 64, 0), KeptChunk(Stream, 64, 2)}));
}

// ------------------------------------------------ stream blocks

struct TStreamBlockCase {
    const char* Name;
    std::vector<int32_t> SizesMiB;
    std::vector<std::vector<size_t>> Blocks;  // rows of each stream block
};

class StreamBlocks : public ::testing::TestWithParam<TStreamBlockCase> {};

// Very compressible rows keep these fast; the container is checked block by
// block and decoded again.
TEST_P(StreamBlocks, SplitAtTheStreamBlockLimit) {
    TStreamBuilder Stream(160);
    std::vector<int32_t> Sizes;
    for (size_t I = 0; I < GetParam().SizesMiB.size(); ++I) {
        const int32_t Size = GetParam().SizesMiB[I] << 20;
        Sizes.push_back(Size);
        const TBytes Plain = Tiled(static_cast<size_t>(Size), 161 + static_cast<uint32_t>(I));
        if (I == 1)
            Stream.AddChunk(1, fixture::SubBlockChunk(Plain), Size);
        else
            Stream.AddChunk(2, fixture::PlainBlock(Plain), Size);
        Stream.AddRaw(Incompressible(1000 + I, 170 + static_cast<uint32_t>(I)));
    }
    TInputBuilder Input;
    Input.AddRaw(Incompressible(333, 180)).AddStream(Stream);
    const TBytes& Bytes = Input.Bytes();
    TTempDirectory Directory;
    const std::string Path = Database(Directory, {Stream});

    const TBytes Container = EncodeBytes(Bytes, Path, 4);
    EXPECT_TRUE(DecodeBytes(Container, 4) == Bytes);
    const std::vector<TBlockView> Blocks = ReadContainer(Container);
    ASSERT_EQ(Blocks.size(), GetParam().Blocks.size());
    int64_t Written = 0;
    for (size_t B = 0; B < Blocks.size(); ++B) {
        const std::vector<size_t>& Rows = GetParam().Blocks[B];
        ASSERT_EQ(Blocks[B].Rows.size(), Rows.size()) << "block " << B;
        for (size_t R = 0; R < Rows.size(); ++R) {
            const TChunkRecord& Record = Stream.Records()[Rows[R]];
            EXPECT_EQ(Blocks[B].Rows[R].Size, Sizes[Rows[R]]);
            EXPECT_EQ(Blocks[B].Rows[R].Type, Record.ChunkType);
            EXPECT_TRUE(Blocks[B].Gaps[R] == Slice(Bytes, Written, 333 + Record.StartOffset)) << "block " << B;
            Written = 333 + Record.StartOffset + Record.PackedSize;
        }
        const bool Last = B + 1 == Blocks.size();
        EXPECT_TRUE(Blocks[B].Gaps.back() ==
                    (Last ? Slice(Bytes, Written, static_cast<int64_t>(Bytes.size())) : TBytes{}))
            << "block " << B;
    }
}

INSTANTIATE_TEST_SUITE_P(
    DecodedSizes, StreamBlocks,
    ::testing::Values(TStreamBlockCase{"LargeThenTwoThatFitTogether", {144, 128, 16}, {{0}, {1, 2}}},
                      TStreamBlockCase{"ExactlyTheLimitIsOneBlock", {128, 128}, {{0, 1}}},
                      TStreamBlockCase{"OversizedRowStandsAlone", {1, 272, 1}, {{0}, {1}, {2}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------ scratch limit

struct TLimitCase {
    const char* Name;
    int64_t Limit;
    size_t KeptRows;
};

class ScratchLimit : public ::testing::TestWithParam<TLimitCase> {};

// The decoded offset is a 32-bit cell; a chunk whose decoded bytes would end
// past the scratch limit gets no row and goes out raw.  The limit is lowered
// here to reach it with small chunks.
TEST_P(ScratchLimit, ChunkPastTheLimitGoesOutRaw) {
    TStreamBuilder Stream(190);
    for (uint32_t I = 0; I < 3; ++I)
        Stream.AddPlainChunk(Compressible(3000, 191 + I)).AddRaw(Incompressible(20, 195 + I));
    const TBytes& Input = Stream.Bytes();
    std::vector<TKept> Kept;
    for (size_t I = 0; I < GetParam().KeptRows; ++I) Kept.push_back(KeptChunk(Stream, 0, I));

    for (const int32_t Processors : {1, 3}) {
        TMemoryStream In;
        TMemoryStream Out;
        LoadStream(In, Input);
        TEncoderState State(In, Out, Processors);
        State.ScratchLimit = GetParam().Limit;
        State.Database.resize(1);
        const TBytes File = Stream.DatabaseFile();
        std::memcpy(State.Database[0].Signature, File.data(), SignatureSize);
        State.Database[0].Chunks = Stream.Records();
        EncodeRun(State);
        EXPECT_TRUE(StreamBytes(Out) == OneStepContainer(Input, Kept)) << Processors << " processors";
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ScratchLimit,
                         ::testing::Values(TLimitCase{"AllFitExactly", 9000, 3}, TLimitCase{"LastOnePast", 8999, 2},
                                           TLimitCase{"NoneFits", 2999, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------ replayed rows

// A linked fast frame's later blocks, recorded as replayed after their
// history: the container holds every block as a row whatever the size of the
// scan's history chunks, so a history that a new chunk cut or misplaced
// shows, and it decodes back.  Chunks of 200 KiB hold three of the 64 KiB
// blocks, so most histories begin in a chunk copied from the one before.
TEST(ReplayedRows, EveryHistoryChunkSizeKeepsTheSameRows) {
    constexpr int32_t Blocks = 40;
    constexpr size_t BlockSize = 0x10000;
    const TBytes Plain = fixture::Varied(Blocks * BlockSize, 230);
    std::vector<TBytes> Before;
    TStreamBuilder Stream(231);
    for (int32_t Block = 0; Block < Blocks; ++Block) {
        const TBytes Piece = Slice(Plain, Block * BlockSize, (Block + 1) * BlockSize);
        if (Block == 0)
            Stream.AddSettingChunk(0x10, fixture::FreshStreamFastBlock(Piece, 1), Piece);
        else
            Stream.AddSettingChunk(EscapedType(0x20), fixture::ReplayedFastBlock(Before, Piece, 1, false), Piece);
        Stream.AddRaw(Incompressible(4, 232 + static_cast<uint32_t>(Block)));
        Before.push_back(Piece);
    }
    const TBytes& Input = Stream.Bytes();
    std::vector<TBytes> Containers;
    for (const int64_t ChunkBytes : {int64_t{200} << 10, int64_t{32} << 20}) {
        for (const int32_t Processors : {1, 4}) {
            TMemoryStream In;
            TMemoryStream Out;
            LoadStream(In, Input);
            TEncoderState State(In, Out, Processors);
            State.HistoryChunkBytes = ChunkBytes;
            State.Checked = true;
            WriteExtensionMarker(Out, CheckedVersion);
            State.Database.resize(1);
            std::memcpy(State.Database[0].Signature, Input.data(), SignatureSize);
            State.Database[0].Chunks = Stream.Records();
            State.Database[0].Kind = EDatabaseKind::Zlx;
            EncodeRun(State);
            Containers.push_back(StreamBytes(Out));
        }
    }
    for (const TBytes& Container : Containers) EXPECT_TRUE(Container == Containers.front());
    size_t Rows = 0;
    for (const TBlockView& Block : ReadContainer(Containers.front())) Rows += Block.Rows.size();
    EXPECT_EQ(Rows, static_cast<size_t>(Blocks));
    EXPECT_TRUE(DecodeBytes(Containers.front(), 4) == Input);
}

// ------------------------------------------------------ verdict stores

// A store is trusted whole or not at all.  Its test stream holds a level-12
// block and a level-9 block, and the store also vouches for the level-9 one
// (which the compression would reject), so a container that keeps it shows
// that the encoder used the store; any fault in the store file, or a store
// of another library, must leave the container exactly as without a store.
struct TStoreCase {
    const char* Name;
    // Alters the sound store file's bytes, or its identity (written under
    // its own name): either makes another file.
    std::function<void(std::vector<uint8_t>& Bytes, TSha256& Identity)> Alter;
    bool Used;
};

// The last 32 bytes of a store are the digest of the bytes before them.
void Resign(std::vector<uint8_t>& Bytes) {
    const TSha256 Digest = Sha256(Bytes.data(), Bytes.size() - 32);
    std::copy(Digest.begin(), Digest.end(), Bytes.end() - 32);
}

class VerdictStoreFile : public ::testing::TestWithParam<TStoreCase> {};

TEST_P(VerdictStoreFile, IsUsedOnlyWhenSoundAndOfTheBoundLibrary) {
    const TBytes Twelve = Compressible(40000, 340);
    const TBytes Nine = Compressible(40000, 341);
    TStreamBuilder Stream(342);
    Stream.AddPlainChunk(Twelve).AddRaw(Incompressible(500, 343)).AddPlainChunk(Nine, 9);
    const TBytes Input = Concat({Incompressible(3000, 344), Stream.Bytes(), Incompressible(3000, 345)});
    TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Stream});
    const TBytes Without = EncodeBytes(Input, Directory.Path(), 2);

    std::vector<TVerdict> Entries;
    for (const TChunkRecord& Record : Stream.Records())
        Entries.push_back({Sha256(Stream.Bytes().data() + Record.StartOffset, static_cast<size_t>(Record.PackedSize)),
                           static_cast<uint8_t>(Record.ChunkType), Record.PackedSize, Record.UnpackedSize,
                           VerdictKept});
    const std::optional<TSha256> Bound = ComputeLibraryIdentity();
    ASSERT_TRUE(Bound.has_value());
    TSha256 Identity = *Bound;
    std::vector<uint8_t> Bytes = EncodeVerdictFile(Identity, TVerdictStore(Entries));
    GetParam().Alter(Bytes, Identity);
    std::filesystem::create_directories(Directory.Path() + "/" + VerdictDirectoryName);
    fixture::WriteFile(VerdictStorePath(Directory.Path(), Identity), Bytes);

    const TBytes With = EncodeBytes(Input, Directory.Path(), 2);
    if (!GetParam().Used) {
        EXPECT_TRUE(With == Without);
        return;
    }
    int KeptRows = 0;
    for (const TBlockView& Block : ReadContainer(With))
        for (const TRowView& Row : Block.Rows) KeptRows += Row.Type == ChunkPlainBlock ? 1 : 0;
    EXPECT_EQ(KeptRows, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VerdictStoreFile,
    ::testing::Values(
        TStoreCase{"Sound", [](std::vector<uint8_t>&, TSha256&) {}, true},
        TStoreCase{"CutShortByOneByte", [](std::vector<uint8_t>& B, TSha256&) { B.pop_back(); }, false},
        TStoreCase{"CutToItsHeader", [](std::vector<uint8_t>& B, TSha256&) { B.resize(VerdictHeaderSize); }, false},
        TStoreCase{"Empty", [](std::vector<uint8_t>& B, TSha256&) { B.clear(); }, false},
        TStoreCase{"FlippedByteInAnEntry", [](std::vector<uint8_t>& B, TSha256&) { B[VerdictHeaderSize + 3] ^= 1; },
                   false},
        TStoreCase{"FlippedByteInItsDigest", [](std::vector<uint8_t>& B, TSha256&) { B.back() ^= 0x80; }, false},
        TStoreCase{"WrongMagic",
                   [](std::vector<uint8_t>& B, TSha256&) {
                       B[0] = 'X';
                       Resign(B);
                   },
                   false},
        TStoreCase{"AnotherVersion",
                   [](std::vector<uint8_t>& B, TSha256&) {
                       B[3] = 2;
                       Resign(B);
                   },
                   false},
        TStoreCase{"CountOfOneEntryMore",
                   [](std::vector<uint8_t>& B, TSha256&) {
                       B[36] += 1;
                       Resign(B);
                   },
                   false},
        TStoreCase{"EntriesOutOfOrder",
                   [](std::vector<uint8_t>& B, TSha256&) {
                       std::swap_ranges(B.begin() + VerdictHeaderSize, B.begin() + VerdictHeaderSize + VerdictEntrySize,
                                        B.begin() + VerdictHeaderSize + VerdictEntrySize);
                       Resign(B);
                   },
                   false},
        // Another library's store under its own name, and one that names
        // another library inside while it stands under the bound one's name.
        TStoreCase{"AnotherLibrarys",
                   [](std::vector<uint8_t>& B, TSha256& Identity) {
                       Identity[0] ^= 1;
                       B[4] ^= 1;
                       Resign(B);
                   },
                   false},
        TStoreCase{"AnotherLibraryInside",
                   [](std::vector<uint8_t>& B, TSha256&) {
                       B[4] ^= 1;
                       Resign(B);
                   },
                   false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
