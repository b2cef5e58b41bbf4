// Streams of `.zlx` files: chunks made with every LZ4 setting, linked blocks
// and the rejections that run on down them, repeat streams, types this
// version does not know, and the extension marker, which only a database
// with a `.zlx` file brings.  Every chunk is made with liblz4 here.
#include <gtest/gtest.h>

#include <lz4frame.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EncoderHarness.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Setting.h"
#include "container/Container.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TInputBuilder;
using fixture::TStreamBuilder;
using fixture::TTempDirectory;
using namespace testing_encoder;

// What a container holds, in order: whether it begins with the marker, and
// the rows of its stream blocks.
struct TRows {
    bool Marked = false;
    std::vector<uint8_t> Types;
    std::vector<TBytes> Plains;
};

TRows RowsOf(const TBytes& Container) {
    TRows Rows;
    const std::vector<TBlockView> Blocks = ReadContainer(Container);
    for (size_t I = 0; I < Blocks.size(); ++I) {
        const TBlockView& Block = Blocks[I];
        if (Block.Marker) {
            EXPECT_EQ(I, 0u) << "a marker past the first block";
            Rows.Marked = true;
            continue;
        }
        size_t At = Block.DataAt;
        for (const TRowView& Row : Block.Rows) {
            Rows.Types.push_back(Row.Type);
            Rows.Plains.push_back(Slice(Container, static_cast<int64_t>(At), static_cast<int64_t>(At) + Row.Size));
            At += static_cast<size_t>(Row.Size);
        }
    }
    return Rows;
}

TBytes FavorDecSpeedBlock(const TBytes& Plain, int Level) {
    fixture::TFrameMode Mode;
    Mode.BlockSize = LZ4F_max256KB;
    Mode.Level = Level;
    Mode.FavorDecompression = true;
    return fixture::FrameBlocks(fixture::Frame(Plain, Mode)).at(0).Packed;
}

// A stream of linked blocks of Plains at Level: the first on its own, each
// other one after the plain bytes of the one before, the last with the two
// contiguous.
TStreamBuilder& AddLinkedRun(TStreamBuilder& Stream, const std::vector<TBytes>& Plains, int Level) {
    for (size_t I = 0; I < Plains.size(); ++I) {
        Stream.AddRaw(Incompressible(4, 700 + static_cast<uint32_t>(I)));
        if (I == 0) {
            Stream.AddSettingChunk(static_cast<uint8_t>(0x20 | Level), fixture::PlainBlock(Plains[0], Level),
                                   Plains[0]);
            continue;
        }
        const bool Last = I + 1 == Plains.size();
        const auto Type = static_cast<uint8_t>((Last ? 0xA0 : 0x80) | Level);
        Stream.AddSettingChunk(Type, fixture::LinkedBlock(Plains[I - 1], Plains[I], Level, Last), Plains[I]);
    }
    return Stream;
}

struct TFamilyCase {
    const char* Name;
    TStreamBuilder (*Make)();
    std::vector<uint8_t> Types;  // of the rows, all kept
};

TStreamBuilder FastBlocks() {
    TStreamBuilder Stream(801);
    const TBytes Plain = Compressible(30000, 802);
    Stream.AddSettingChunk(0xC0, fixture::PlainBlock(Plain, 0), Plain);
    return Stream;
}

TStreamBuilder HCLevels() {
    TStreamBuilder Stream(803);
    for (int Level = 3; Level <= 11; ++Level) {
        const TBytes Plain = Compressible(20000, 810 + static_cast<uint32_t>(Level));
        Stream.AddSettingChunk(static_cast<uint8_t>(0x20 | Level), fixture::PlainBlock(Plain, Level), Plain);
        Stream.AddRaw(Incompressible(10, 830 + static_cast<uint32_t>(Level)));
    }
    // Level 12 written as its setting goes out as type 2.
    const TBytes Plain = Compressible(20000, 804);
    Stream.AddSettingChunk(0x2C, fixture::PlainBlock(Plain, 12), Plain);
    return Stream;
}

TStreamBuilder FavorDecompression() {
    TStreamBuilder Stream(805);
    for (int Level = 10; Level <= 12; ++Level) {
        const TBytes Plain = Compressible(40000, 850 + static_cast<uint32_t>(Level));
        Stream.AddSettingChunk(static_cast<uint8_t>(0x60 | Level), FavorDecSpeedBlock(Plain, Level), Plain);
    }
    return Stream;
}

TStreamBuilder Linked() {
    TStreamBuilder Stream(806);
    return AddLinkedRun(
        Stream,
        {Compressible(0x10000, 860), Compressible(0x10000, 861), Compressible(0x10000, 862), Compressible(20000, 863)},
        9);
}

TStreamBuilder SubBlocks() {
    TStreamBuilder Stream(807);
    for (const int Level : {4, 9, 11, 0}) {
        const TBytes Plain = Compressible(0x30000 + 5000, 870 + static_cast<uint32_t>(Level));
        const auto Type = static_cast<uint8_t>(Level == 0 ? 0xE0 : 0x40 | Level);
        Stream.AddSettingChunk(Type, fixture::SubBlockChunk(Plain, fixture::SubBlockPlainSize, Level), Plain);
    }
    return Stream;
}

class SettingFamilies : public ::testing::TestWithParam<TFamilyCase> {};

TEST_P(SettingFamilies, KeepEveryChunkTheirSettingRebuilds) {
    const TStreamBuilder Stream = GetParam().Make();
    TInputBuilder Input;
    Input.AddRaw(Incompressible(300, 890)).AddStream(Stream).AddRaw(Incompressible(200, 891));
    TTempDirectory Database;
    fixture::WriteZlxDatabase(Database.Path(), {Stream});
    const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
    EXPECT_TRUE(Rows.Marked);
    EXPECT_EQ(Rows.Types, GetParam().Types);
    ASSERT_EQ(Rows.Plains.size(), Stream.Records().size());
    for (size_t I = 0; I < Rows.Plains.size(); ++I) EXPECT_TRUE(Rows.Plains[I] == Stream.Plain(I)) << "row " << I;
}

INSTANTIATE_TEST_SUITE_P(
    Zlx, SettingFamilies,
    ::testing::Values(TFamilyCase{"Fast", FastBlocks, {0xC0}},
                      TFamilyCase{"HCLevels", HCLevels, {0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x02}},
                      TFamilyCase{"FavorDecompression", FavorDecompression, {0x6A, 0x6B, 0x6C}},
                      TFamilyCase{"LinkedSeparateAndContiguous", Linked, {0x29, 0x89, 0x89, 0xA9}},
                      TFamilyCase{"SubBlocksAtHCLevelsAndFast", SubBlocks, {0x44, 0x49, 0x4B, 0xE0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- linked rows after a row that is not kept ----

struct TCascadeCase {
    const char* Name;
    // How the first of four chunks is spoilt: made at level 4 but recorded
    // at 9 (verification rejects it), or recorded under an unknown type (the
    // scan rejects it).
    bool UnknownType;
};

class Cascade : public ::testing::TestWithParam<TCascadeCase> {};

// The second and third chunks are linked to the first and second; a linked
// chunk whose previous row is not kept is not either, so only the fourth, a
// chunk of its own, stays.
TEST_P(Cascade, ALinkedRowAfterOneNotKeptIsRejectedAndSoAreThoseLinkedToIt) {
    const std::vector<TBytes> Plains = {Compressible(30000, 900), Compressible(30000, 901), Compressible(30000, 902)};
    const TBytes Own = Compressible(30000, 903);
    TStreamBuilder Stream(904);
    Stream.AddSettingChunk(GetParam().UnknownType ? 0x1F : 0x29, fixture::PlainBlock(Plains[0], 4), Plains[0]);
    for (size_t I = 1; I < Plains.size(); ++I)
        Stream.AddRaw(Incompressible(4, 905))
            .AddSettingChunk(0x89, fixture::LinkedBlock(Plains[I - 1], Plains[I], 9), Plains[I]);
    Stream.AddSettingChunk(0x29, fixture::PlainBlock(Own, 9), Own);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 906)).AddStream(Stream);
    TTempDirectory Database;
    fixture::WriteZlxDatabase(Database.Path(), {Stream});
    const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
    EXPECT_EQ(Rows.Types, std::vector<uint8_t>{0x29});
    ASSERT_EQ(Rows.Plains.size(), 1u);
    EXPECT_TRUE(Rows.Plains[0] == Own);
}

INSTANTIATE_TEST_SUITE_P(Zlx, Cascade,
                         ::testing::Values(TCascadeCase{"RejectedByVerification", false},
                                           TCascadeCase{"RejectedByTheScan", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A linked chunk whose predecessor lies in the step before: kept when that
// one was, rejected when it was not.
TEST(Cascade, ReachesAcrossAStepBoundary) {
    const TBytes First = Compressible(0x10000, 910);
    const TBytes Second = Compressible(40000, 911);
    for (const bool FirstKept : {true, false}) {
        SCOPED_TRACE(FirstKept ? "first kept" : "first rejected");
        TStreamBuilder Stream(912);
        Stream.AddSettingChunk(0x29, fixture::PlainBlock(First, FirstKept ? 9 : 4), First);
        Stream.AddRaw(Incompressible(4, 913)).AddSettingChunk(0x89, fixture::LinkedBlock(First, Second, 9), Second);
        // The second chunk begins just past the first step's end.
        const int64_t SecondAt = Stream.Records()[1].StartOffset;
        TInputBuilder Input;
        Input.AddRaw(Incompressible(static_cast<size_t>(WindowStep - SecondAt + 100), 914)).AddStream(Stream);
        TTempDirectory Database;
        fixture::WriteZlxDatabase(Database.Path(), {Stream});
        const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
        const std::vector<uint8_t> Expected = FirstKept ? std::vector<uint8_t>{0x29, 0x89} : std::vector<uint8_t>{};
        EXPECT_EQ(Rows.Types, Expected);
    }
}

// ---- repeats ----

TEST(Repeats, OnlyARepeatStreamIsKeptAtEveryPlaceItOccurs) {
    TStreamBuilder Stream(920);
    Stream.AddPlainChunk(Compressible(30000, 921)).AddRaw(Incompressible(50, 922));
    Stream.AddSettingChunk(0x29, fixture::PlainBlock(Compressible(30000, 923), 9), Compressible(30000, 923));
    TInputBuilder Input;
    Input.AddStream(Stream).AddStream(Stream).AddRaw(Incompressible(600, 924)).AddStream(Stream);
    const struct {
        const char* Name;
        bool Zlx;
        uint32_t Flags;
        size_t Copies;  // kept
    } Cases[] = {{".zlx, repeat", true, ZlxRepeat, 3}, {".zlx", true, 0, 1}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDirectory Database;
        fixture::WriteZlxDatabase(Database.Path(), {Stream}, Case.Flags);
        const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
        std::vector<uint8_t> Expected;
        for (size_t I = 0; I < Case.Copies; ++I) Expected.insert(Expected.end(), {0x02, 0x29});
        EXPECT_EQ(Rows.Types, Expected);
    }
}

// A `.zlm` stream is used once per run, also beside a repeat stream.
TEST(Repeats, AZlmStreamStaysOncePerRun) {
    TStreamBuilder Once(930);
    Once.AddPlainChunk(Compressible(20000, 931));
    TStreamBuilder Again(932);
    Again.AddPlainChunk(Compressible(20000, 933));
    TInputBuilder Input;
    Input.AddStream(Once).AddStream(Again).AddStream(Once).AddStream(Again);
    TTempDirectory Database;
    fixture::WriteDatabase(Database.Path(), {Once});
    fixture::WriteFile(Database.Path() + "/again.zlx", Again.ZlxFile(ZlxRepeat));
    const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
    EXPECT_TRUE(Rows.Marked);
    ASSERT_EQ(Rows.Plains.size(), 3u);
    EXPECT_TRUE(Rows.Plains[0] == Once.Plain(0));
    EXPECT_TRUE(Rows.Plains[1] == Again.Plain(0));
    EXPECT_TRUE(Rows.Plains[2] == Again.Plain(0));
}

// A repeat stream whose records cover no bytes would be found at the same
// place for ever; its walk ends and the search moves on.
TEST(Repeats, AStreamThatCoversNothingIsNotFoundAgainInPlace) {
    TStreamBuilder Stream(940);
    Stream.AddRecord({0, 0, 0, 0x29}).AddRecord({0, 10, 0, 0x29});
    TInputBuilder Input;
    Input.AddStream(Stream).AddStream(Stream).AddRaw(Incompressible(100, 941));
    TTempDirectory Database;
    fixture::WriteFile(Database.Path() + "/nothing.zlx", Stream.ZlxFile(ZlxRepeat));
    const TBytes Container = EncodeChecked(Input.Bytes(), Database.Path());
    EXPECT_TRUE(RowsOf(Container).Types.empty());
}

// ---- plain sizes ----

// A `.zlx` plain block's record size is a bound: each block within it goes
// out as a row of the size it decodes to, linked ones too, and one past it
// stays raw.  The same records in a `.zlm` file keep only the block whose
// size they hold exactly.
TEST(PlainSizes, AZlxRecordBoundsItsBlockAZlmRecordFixesIt) {
    const TBytes First = Compressible(30000, 970);
    const TBytes Next = Compressible(20000, 971);
    const TBytes Exact = Compressible(15000, 972);
    const TBytes Over = Compressible(15000, 973);
    const TBytes Fast = Compressible(15000, 974);
    const auto Size = [](const TBytes& Plain) { return static_cast<int32_t>(Plain.size()); };
    TStreamBuilder Stream(975);
    Stream.AddChunk(0x02, fixture::PlainBlock(First, 12), Size(First) + 500)
        .AddChunk(0x89, fixture::LinkedBlock(First, Next, 9), Size(Next) + 1)
        .AddRaw(Incompressible(20, 976))
        .AddChunk(0x02, fixture::PlainBlock(Exact, 12), Size(Exact))
        .AddRaw(Incompressible(20, 977))
        .AddChunk(0x02, fixture::PlainBlock(Over, 12), Size(Over) - 1)
        .AddRaw(Incompressible(20, 978))
        .AddChunk(0xC0, fixture::PlainBlock(Fast, 0), Size(Fast) + 7);
    TInputBuilder Input;
    Input.AddRaw(Incompressible(40, 979)).AddStream(Stream).AddRaw(Incompressible(40, 980));
    const struct {
        const char* Name;
        bool Zlx;
        std::vector<uint8_t> Types;
        std::vector<TBytes> Plains;
    } Cases[] = {
        {".zlx", true, {0x02, 0x89, 0x02, 0xC0}, {First, Next, Exact, Fast}},
        // There every other record's size is not its block's own.
        {".zlm", false, {0x02}, {Exact}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDirectory Database;
        if (Case.Zlx)
            fixture::WriteZlxDatabase(Database.Path(), {Stream});
        else
            fixture::WriteDatabase(Database.Path(), {Stream});
        const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
        EXPECT_EQ(Rows.Types, Case.Types);
        EXPECT_TRUE(Rows.Plains == Case.Plains);
    }
}

// ---- fixed-output clusters reading ahead ----

TTypeCode AheadType(int Level) { return EscapedType(static_cast<uint8_t>(0xA0 + Level)); }
TTypeCode OwnType(int Level) { return static_cast<TTypeCode>(0x03 + Level); }

struct TAheadCase {
    const char* Name;
    // The second cluster's record: its own fixed-output type, one that is
    // linked (its record then lies), or none at all.
    int Next;  // 0 own, 1 linked, 2 none
    bool FirstKept;
};

class ReadingAhead : public ::testing::TestWithParam<TAheadCase> {};

// A cluster that reads ahead is kept, with the next record's first bytes in
// its row, only where that record stands on its own; the row decodes back
// whole on every processor count.
TEST_P(ReadingAhead, ARowCarriesTheNextRecordsFirstBytes) {
    for (const int Level : {9, 12}) {
        SCOPED_TRACE(Level);
        const fixture::TClusterPair Clusters = fixture::ClustersReadingAhead(Level);
        TStreamBuilder Stream(970);
        Stream.AddRaw(Incompressible(600, 971)).AddSettingChunk(AheadType(Level), Clusters.First, Clusters.FirstPlain);
        Stream.AddRaw(TBytes(300, 0));
        if (GetParam().Next == 0) Stream.AddSettingChunk(OwnType(Level), Clusters.Second, Clusters.SecondPlain);
        if (GetParam().Next == 1) Stream.AddSettingChunk(0x80 | Level, Clusters.Second, Clusters.SecondPlain);
        if (GetParam().Next == 2) Stream.AddRaw(Clusters.Second);
        TInputBuilder Input;
        Input.AddRaw(Incompressible(200, 972)).AddStream(Stream).AddRaw(Incompressible(200, 973));
        TTempDirectory Database;
        fixture::WriteZlxDatabase(Database.Path(), {Stream});
        const TBytes Container = EncodeChecked(Input.Bytes(), Database.Path());
        std::vector<std::pair<uint16_t, TBytes>> Rows;
        for (const TBlockView& Block : ReadContainer(Container)) {
            size_t At = Block.DataAt;
            for (const TRowView& Row : Block.Rows) {
                Rows.emplace_back(Row.Type,
                                  Slice(Container, static_cast<int64_t>(At), static_cast<int64_t>(At) + Row.Size));
                At += static_cast<size_t>(Row.Size);
            }
        }
        std::vector<std::pair<uint16_t, TBytes>> Expected;
        if (GetParam().FirstKept)
            Expected.emplace_back(AheadType(Level),
                                  Concat({Clusters.FirstPlain, Slice(Clusters.SecondPlain, 0, FixedOutputAhead)}));
        if (GetParam().Next == 0) Expected.emplace_back(OwnType(Level), Clusters.SecondPlain);
        EXPECT_TRUE(Rows == Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Zlx, ReadingAhead,
                         ::testing::Values(TAheadCase{"NextStandsOnItsOwn", 0, true},
                                           TAheadCase{"NextIsLinked", 1, false}, TAheadCase{"NoNextRecord", 2, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- types this version does not know, and the marker ----

TEST(ZlxStreams, ChunksOfUnknownTypesStayRaw) {
    const TBytes Plain = Compressible(20000, 950);
    const TBytes Kept = Compressible(20000, 951);
    TStreamBuilder Stream(952);
    for (const uint8_t Type : {0x00, 0x3F, 0x1F, 0x2D, 0x61, 0x80, 0xAD})
        Stream.AddSettingChunk(Type, fixture::PlainBlock(Plain, 12), Plain).AddRaw(Incompressible(8, Type));
    Stream.AddPlainChunk(Kept);
    TInputBuilder Input;
    Input.AddStream(Stream);
    TTempDirectory Database;
    fixture::WriteZlxDatabase(Database.Path(), {Stream});
    const TRows Rows = RowsOf(EncodeChecked(Input.Bytes(), Database.Path()));
    EXPECT_TRUE(Rows.Marked);
    EXPECT_EQ(Rows.Types, std::vector<uint8_t>{0x02});
}

// The marker comes exactly with a `.zlx` file: with the same records in a
// `.zlm` file the container is the one it always was, and with the marker it
// is the checked container of the same blocks, whose checks the builder makes
// apart from the program.  An empty input gets the marker and its end record
// too.
TEST(ZlxStreams, OnlyAZlxFileBringsTheMarker) {
    TStreamBuilder Stream(960);
    Stream.AddPlainChunk(Compressible(20000, 961)).AddSubBlockChunk(Compressible(0x30000 + 100, 962));
    TInputBuilder Input;
    Input.AddRaw(Incompressible(100, 963)).AddStream(Stream).AddRaw(Incompressible(100, 964));
    const std::vector<TKept> Kept = {KeptChunk(Stream, 100, 0), KeptChunk(Stream, 100, 1)};
    const TBytes Expected = OneStepContainer(Input.Bytes(), Kept);
    TTempDirectory Zlm;
    fixture::WriteDatabase(Zlm.Path(), {Stream});
    EXPECT_TRUE(EncodeChecked(Input.Bytes(), Zlm.Path()) == Expected);
    TTempDirectory Zlx;
    fixture::WriteZlxDatabase(Zlx.Path(), {Stream});
    const TBytes Marked = EncodeChecked(Input.Bytes(), Zlx.Path());
    TMemoryStream Marker;
    WriteExtensionMarker(Marker);
    const TBytes MarkerBytes = StreamBytes(Marker);
    ASSERT_EQ(MarkerBytes.size(), static_cast<size_t>(MarkerSize));
    EXPECT_TRUE(Slice(Marked, 0, MarkerSize) == MarkerBytes);
    EXPECT_TRUE(Marked == OneStepContainer(Input.Bytes(), Kept, true));
    EXPECT_TRUE(fixture::WithoutChecks(Marked) == Expected);
    EXPECT_TRUE(EncodeBytes({}, Zlx.Path(), 1) == OneStepContainer({}, {}, true));
    EXPECT_TRUE(EncodeBytes({}, Zlm.Path(), 1) == OneStepContainer({}, {}));
}

}  // namespace
}  // namespace zeridez
