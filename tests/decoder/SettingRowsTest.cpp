// Rows of every LZ4 setting, in containers that begin with the extension
// marker: each row is made here with liblz4 directly (the fast compressor,
// HC at a level, the frame API with favor-decompression-speed, a block after
// a dictionary, sub-block streams of either compressor), and the decoder must
// give back exactly those bytes on one processor and on several.  Then the
// linked rows' rule across blocks, the refusals of a marked container's rows,
// and what every type means in a container without the marker.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "container/BlockReader.h"
#include "decoder/DecoderHarness.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TBytes;
using fixture::TContainerBuilder;
using fixture::TGap;
using fixture::TRow;
using namespace decodertest;

const int32_t ProcessorCounts[] = {1, 4};
constexpr size_t Window = 0x10000;

// ------------------------------------------------------------- row makers

TRow Fast(const TBytes& Plain, int Acceleration) {
    return {static_cast<uint8_t>(0xC0 + Acceleration - 1), Plain, fixture::FastBlock(Plain, Acceleration)};
}

TRow HC(const TBytes& Plain, int Level) {
    return {static_cast<uint8_t>(0x20 + Level), Plain, fixture::PlainBlock(Plain, Level)};
}

// The one block of a frame made with favor-decompression-speed.
TRow Favor(const TBytes& Plain, int Level) {
    fixture::TFrameMode Mode;
    Mode.BlockSize = LZ4F_max4MB;
    Mode.Level = Level;
    Mode.FavorDecompression = true;
    const std::vector<fixture::TFrameBlock> Blocks = fixture::FrameBlocks(fixture::Frame(Plain, Mode));
    EXPECT_EQ(Blocks.size(), 1u);
    EXPECT_FALSE(Blocks[0].Stored);
    return {static_cast<uint8_t>(0x60 + Level), Plain, Blocks[0].Packed};
}

TRow SubBlocks(const TBytes& Plain, bool FastStream, int Parameter) {
    const auto Type = static_cast<uint8_t>(FastStream ? 0xE0 + Parameter - 1 : 0x40 + Parameter);
    return {Type, Plain, fixture::SubBlockChunkMadeWith(Plain, FastStream, Parameter)};
}

// The last bytes of Before, up to a window's.
TBytes Tail(const TBytes& Before) {
    return TBytes(Before.end() - static_cast<long>(std::min(Before.size(), Window)), Before.end());
}

// A row compressed after the end of the plain bytes before it, which must
// make a difference, or a decoder that lost the dictionary would pass.
TRow Linked(const TBytes& Before, const TBytes& Plain, int Level, bool Contiguous) {
    TBytes Packed = fixture::LinkedBlock(Tail(Before), Plain, Level, Contiguous);
    if (!Before.empty() && !Plain.empty()) {
        EXPECT_NE(Packed, fixture::PlainBlock(Plain, Level));
    }
    return {static_cast<uint8_t>((Contiguous ? 0xA0 : 0x80) + Level), Plain, std::move(Packed)};
}

// One text cut into consecutive pieces of these sizes, as a linked frame's
// blocks are: each goes on with the words of the one before.
std::vector<TBytes> Cut(uint32_t Seed, const std::vector<size_t>& Sizes) {
    size_t Total = 0;
    for (size_t Size : Sizes) Total += Size;
    const TBytes Text = Compressible(Total, Seed);
    std::vector<TBytes> Pieces;
    auto At = Text.begin();
    for (size_t Size : Sizes) {
        Pieces.emplace_back(At, At + static_cast<long>(Size));
        At += static_cast<long>(Size);
    }
    return Pieces;
}

// A chain as a linked frame's blocks stand: the first one alone at Level,
// each later one after the one before it.
std::vector<TRow> Chain(const std::vector<TBytes>& Plains, int Level, bool Contiguous) {
    std::vector<TRow> Rows{HC(Plains[0], Level)};
    for (size_t I = 1; I < Plains.size(); ++I) Rows.push_back(Linked(Plains[I - 1], Plains[I], Level, Contiguous));
    return Rows;
}

// Gaps for Rows: one more, of varied small lengths.
std::vector<TGap> GapsFor(const std::vector<TRow>& Rows, uint32_t Seed) {
    std::vector<TGap> Gaps;
    for (size_t I = 0; I <= Rows.size(); ++I) Gaps.emplace_back(Incompressible(I % 4, Seed + static_cast<uint32_t>(I)));
    return Gaps;
}

TContainerBuilder MarkedBlock(const std::vector<TRow>& Rows, uint32_t Seed) {
    TContainerBuilder C;
    C.Marker().Streams(Rows, GapsFor(Rows, Seed)).End();
    return C;
}

// ----------------------------------------------------------- every setting

struct TSettingCase {
    const char* Name;
    std::function<TContainerBuilder()> Build;
};

const TSettingCase SettingCases[] = {
    {"FastAtSeveralAccelerations",
     [] {
         std::vector<TRow> Rows;
         for (int Acceleration : {1, 2, 3, 8, 17, 32})
             Rows.push_back(Fast(Compressible(30000 + 1000 * Acceleration, 300 + Acceleration), Acceleration));
         return MarkedBlock(Rows, 400);
     }},
    {"HCAtLevels3To11",
     [] {
         std::vector<TRow> Rows;
         for (int Level = 3; Level <= 11; ++Level) Rows.push_back(HC(Compressible(40000, 310 + Level), Level));
         return MarkedBlock(Rows, 410);
     }},
    {"FavorDecompressionSpeedAt10To12",
     [] {
         std::vector<TRow> Rows;
         for (int Level = 10; Level <= 12; ++Level) Rows.push_back(Favor(Compressible(90000, 330 + Level), Level));
         return MarkedBlock(Rows, 420);
     }},
    {"SubBlocksAtHCLevels",
     [] {
         std::vector<TRow> Rows;
         for (int Level : {1, 4, 9, 11})
             Rows.push_back(SubBlocks(Compressible(0x30000 + 7000, 340 + Level), false, Level));
         return MarkedBlock(Rows, 430);
     }},
    {"SubBlocksOfTheFastCompressor",
     [] {
         std::vector<TRow> Rows;
         for (int Acceleration : {1, 5, 32})
             Rows.push_back(SubBlocks(Compressible(2 * 0x30000 + 11, 350 + Acceleration), true, Acceleration));
         return MarkedBlock(Rows, 440);
     }},
    // Clusters filled from more plain bytes than they hold: each row carries
    // the first 1 KiB after what its cluster holds, and the call is handed
    // all of it.
    {"FixedOutputClustersReadingAhead",
     [] {
         std::vector<TRow> Rows;
         for (int Level : {4, 9, 12}) {
             const TBytes Text = fixture::Varied(50000, 360 + static_cast<uint32_t>(Level));
             int32_t Consumed = 0;
             TBytes Cluster = fixture::FixedOutputCluster(Text, Level, Consumed);
             Rows.push_back({fixture::EscapedRowType(static_cast<uint8_t>(0xA0 + Level)),
                             TBytes(Text.begin(), Text.begin() + Consumed + 1024), std::move(Cluster)});
         }
         return MarkedBlock(Rows, 445);
     }},
    // Small rows, gathered into batches with the rows they follow, and rows
    // longer than a window, whose dictionary is their predecessor's end.
    {"LinkedApart",
     [] {
         return MarkedBlock(Chain(Cut(360, {20000, 30000, 150000, 5000, 70000, 9000}), 9, false), 450);
     }},
    {"LinkedContiguous",
     [] {
         return MarkedBlock(Chain(Cut(370, {100000, 12000, 65536, 200000}), 12, true), 460);
     }},
    // Rows of their own batch each, rebuilt at once on several workers, each
    // after bytes that another worker overwrites with its own result.
    {"LongLinkedChainsOnManyWorkers",
     [] {
         std::vector<size_t> Sizes;
         for (size_t I = 0; I < 24; ++I) Sizes.push_back(0x40000 + 4096 * I);
         const std::vector<TBytes> Plains = Cut(380, Sizes);
         std::vector<TRow> Rows = Chain({Plains.begin(), Plains.begin() + 12}, 4, false);
         for (size_t I = 12; I < Plains.size(); ++I) Rows.push_back(Linked(Plains[I - 1], Plains[I], 11, true));
         return MarkedBlock(Rows, 470);
     }},
    {"LinkedAtEveryLevel",
     [] {
         std::vector<size_t> Sizes{30000};
         for (size_t Level = 1; Level <= 12; ++Level) Sizes.insert(Sizes.end(), {8000 + 500 * Level, 9000});
         const std::vector<TBytes> Plains = Cut(400, Sizes);
         std::vector<TRow> Rows{HC(Plains[0], 3)};
         for (int Level = 1; Level <= 12; ++Level)
             for (bool Contiguous : {false, true})
                 Rows.push_back(Linked(Rows.back().Plain, Plains[Rows.size()], Level, Contiguous));
         return MarkedBlock(Rows, 480);
     }},
    // A linked row's dictionary is its predecessor's decoded bytes whatever
    // that row is: a sub-block chunk, an empty row, a row whose result does
    // not fit its slot.
    {"LinkedAfterRowsOfOtherKinds",
     [] {
         const std::vector<TBytes> P = Cut(410, {0x30000 + 900, 20000, 3000});
         const TBytes Random = Incompressible(30000, 412);
         const TBytes C = Concat({Tail(Random), Compressible(40000, 413)});
         // Random bytes after a few of the dictionary's: longer than its slot.
         const TBytes E = Concat({TBytes(P[2].end() - 16, P[2].end()), Incompressible(5000, 415)});
         return MarkedBlock(
             {SubBlocks(P[0], false, 9), Linked(P[0], P[1], 9, false), Fast(Random, 1), Linked(Random, C, 6, true),
              HC({}, 6), Linked({}, P[2], 6, false), Linked(P[2], E, 6, false)},
             490);
     }},
    // Every empty row comes back as its setting makes it, cached or not.
    {"EmptyRowsOfEverySetting",
     [] {
         const TBytes Before = Compressible(5000, 420);
         std::vector<TRow> Rows{HC(Before, 7)};
         for (int Repeat = 0; Repeat < 2; ++Repeat) {
             Rows.push_back(HC({}, 4));
             Rows.push_back(Fast({}, 3));
             Rows.push_back(SubBlocks({}, false, 4));
             Rows.push_back(SubBlocks({}, true, 2));
             Rows.push_back({1, {}});
             Rows.push_back({2, {}});
             Rows.push_back(Linked({}, {}, 5, true));
         }
         return MarkedBlock(Rows, 500);
     }},
    // Types 1 and 2, and level 12 spelled in the HC family, behind the marker.
    {"LevelTwelveInAMarkedContainer",
     [] {
         return MarkedBlock({{1, Compressible(0x30000 + 5, 430)},
                             {2, Compressible(9000, 431)},
                             HC(Compressible(7000, 432), 12),
                             SubBlocks(Compressible(6000, 433), false, 12)},
                            510);
     }},
    // Blocks that liblz4's frame API linked in one call, with every block
    // right behind the one before.
    {"ALinkedFrameOfTheFrameAPI",
     [] {
         TContainerBuilder C;
         C.Marker();
         uint32_t Seed = 520;
         for (int Level : {3, 9, 12}) {
             fixture::TFrameMode Mode;
             Mode.Linked = true;
             Mode.Level = Level;
             const std::vector<fixture::TFrameBlock> Blocks =
                 fixture::FrameBlocks(fixture::Frame(Compressible(300000, Seed++), Mode));
             std::vector<TRow> Rows;
             for (const fixture::TFrameBlock& Block : Blocks) {
                 EXPECT_FALSE(Block.Stored);
                 const auto Type = static_cast<uint8_t>((Rows.empty() ? 0x20 : 0xA0) + Level);
                 Rows.push_back({Type, Block.Plain, Block.Packed});
             }
             C.Streams(Rows, GapsFor(Rows, Seed++));
         }
         return C.End();
     }},
};

void PrintTo(const TSettingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderSettingRows : public ::testing::TestWithParam<TSettingCase> {};

TEST_P(DecoderSettingRows, WritesExactlyTheBytesLiblz4Made) { ExpectExactOutput(GetParam().Build(), ProcessorCounts); }

INSTANTIATE_TEST_SUITE_P(Settings, DecoderSettingRows, ::testing::ValuesIn(SettingCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------- across the blocks

// Row 0's dictionary is the end of the last row of the stream block before,
// however far back: raw blocks between do not matter.
TEST(DecoderLinkedRows, RowZeroIsLinkedToTheLastRowOfTheBlockBefore) {
    const std::vector<TBytes> P = Cut(540, {300000, 9000, 50000, 300000, 80000, 9000, 7000, 50000});
    TContainerBuilder C;
    C.Marker()
        .Streams({HC(P[0], 9), HC(P[1], 9)}, {Incompressible(3, 544), TBytes{}, Incompressible(2, 545)})
        .Streams({Linked(P[1], P[2], 9, false)}, {Incompressible(5, 546), TBytes{}})
        .Raw(Incompressible(100, 547))
        .RawWithout(0)
        .Streams({Linked(P[2], P[3], 10, true), Linked(P[3], P[4], 10, false)}, {TBytes{}, TBytes{}, TBytes{}})
        .Raw(Incompressible(7, 548))
        .Streams({Linked(P[4], P[5], 3, false), {1, P[6]}}, {TBytes{}, TBytes{}, TBytes{}})
        .Streams({Linked(P[6], P[7], 12, true)}, {TBytes{}, Incompressible(1, 550)})
        .End();
    ExpectExactOutput(C, ProcessorCounts);
}

// A dictionary taken from a row that is not the one before is another
// dictionary: the bytes differ, or the test above proves nothing.
TEST(DecoderLinkedRows, TheDictionaryMattersToTheBytes) {
    // The text that the dictionary's own text goes on with.
    const TBytes Text = Compressible(3 * Window, 560);
    const TBytes A(Text.begin(), Text.begin() + Window), B = Compressible(Window, 561);
    const TBytes Plain(Text.begin() + Window, Text.end());
    EXPECT_NE(fixture::LinkedBlock(Tail(A), Plain, 9, false), fixture::LinkedBlock(Tail(B), Plain, 9, false));
    EXPECT_NE(fixture::LinkedBlock(Tail(A), Plain, 9, false), fixture::PlainBlock(Plain, 9));
    EXPECT_NE(fixture::LinkedBlock(Tail(A), Plain, 9, false), fixture::LinkedBlock(Tail(A), Plain, 9, true));
}

// ----------------------------------------------------------------- refusals

struct TRefusalCase {
    // What stands before the refused block, the block, and the message.
    std::function<TContainerBuilder()> Before;
    std::function<void(TContainerBuilder&)> Refused;
    std::string Message;
};

TContainerBuilder MarkedThenSome() {
    TContainerBuilder C;
    C.Marker()
        .Streams({HC(Compressible(9000, 570), 5)}, {Incompressible(4, 571), Incompressible(2, 572)})
        .Raw(Incompressible(30, 573));
    return C;
}

// A whole block of Rows, gaps and all: refused before gap 0 is written.
std::function<void(TContainerBuilder&)> BlockOf(std::vector<TRow> Rows) {
    return [Rows](TContainerBuilder& C) { C.Streams(Rows, GapsFor(Rows, 590)); };
}

std::vector<TRefusalCase> RefusalCases() {
    std::vector<TRefusalCase> Cases;
    // Types of no family, levels and accelerations out of range, and the
    // marker's own row type behind the marker.
    for (const int Type :
         {0x00, 0x20, 0x2D, 0x3F, 0x40, 0x4D, 0x5A, 0x60, 0x69, 0x6D, 0x80, 0x8D, 0x7F, 0xA0, 0xAD, 0xBF})
        Cases.push_back({MarkedThenSome,
                         BlockOf({HC(Compressible(3000, 580), 9),
                                  {static_cast<uint8_t>(Type), Compressible(2000, 581)},
                                  {2, Compressible(1000, 582)}}),
                         "Malformed stream block: stream 1 has the unknown type " + std::to_string(Type)});
    Cases.push_back({[] { return TContainerBuilder().Marker(); }, BlockOf({{0x89, Compressible(3000, 583)}}),
                     "Malformed stream block: stream 0 has the linked type 137, but no stream comes before it"});
    Cases.push_back({[] {
                         TContainerBuilder C;
                         C.Marker().Raw(Incompressible(20, 584));
                         return C;
                     },
                     BlockOf({{0xA3, Compressible(3000, 585)}, {0x83, Compressible(3000, 586)}}),
                     "Malformed stream block: stream 0 has the linked type 163, but no stream comes before it"});
    // Behind the escape: a second byte that names nothing, and a replayed
    // row whose history the rows before it do not hold (none, or a row of
    // another setting right before it).
    for (const int Second : {0x00, 0x1F, 0xA0, 0xAD, 0xFF})
        Cases.push_back({MarkedThenSome,
                         [Second](TContainerBuilder& C) {
                             C.Int32(1).Byte(0x1F).Byte(static_cast<uint8_t>(Second)).Int32(100).Int64(100);
                         },
                         "Malformed stream block: stream 0 has the unknown type 31 " + std::to_string(Second)});
    Cases.push_back({[] { return TContainerBuilder().Marker(); },
                     [](TContainerBuilder& C) { C.Int32(1).Byte(0x1F).Byte(0x20).Int32(100).Int64(100); },
                     "Malformed stream block: stream 0 has the replayed type 31 32, but the streams before it do not "
                     "hold its history"});
    Cases.push_back(
        {MarkedThenSome,
         [](TContainerBuilder& C) { C.Int32(2).Byte(0x11).Int32(100).Byte(0x1F).Byte(0x20).Int32(100).Int64(200); },
         "Malformed stream block: stream 1 has the replayed type 31 32, but the streams before it do not "
         "hold its history"});
    // The first bad field is the one named: a row's type before a later
    // row's size, and before the total.
    Cases.push_back({MarkedThenSome,
                     [](TContainerBuilder& C) { C.Int32(2).Byte(0x2D).Int32(100).Byte(2).Int32(-1).Int64(99); },
                     "Malformed stream block: stream 0 has the unknown type 45"});
    return Cases;
}

TEST(DecoderMarkedRows, ARefusedRowStopsTheOutputBeforeItsBlock) {
    for (const TRefusalCase& Case : RefusalCases()) {
        SCOPED_TRACE(Case.Message);
        const TContainerBuilder Before = Case.Before();
        TContainerBuilder Container = Before;
        Case.Refused(Container);
        Container.End();
        for (int32_t Processors : ProcessorCounts) {
            SCOPED_TRACE("processors " + std::to_string(Processors));
            const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
            ASSERT_TRUE(FailedWith<EMalformedBlock>(Outcome));
            EXPECT_EQ(MessageOf(Outcome), Case.Message);
            EXPECT_TRUE(Outcome.Out == Before.Expected())
                << "output of " << Outcome.Out.size() << " bytes, expected " << Before.Expected().size();
        }
    }
}

// A fixed-output row is its setting's only where the call consumes exactly
// what it should: all of a cluster's own plain bytes, or, reading ahead,
// less than the row holds.  A row of either that the call cannot make so
// fails the rebuild, and the output stops before it.
TEST(DecoderMarkedRows, AFixedOutputRowTheCallCannotMakeFailsItsRebuild) {
    const TRow Cases[] = {
        {0x0C, fixture::Varied(50000, 600)},                          // more than fits a cluster
        {fixture::EscapedRowType(0xA9), fixture::Varied(2000, 601)},  // all of it fits
    };
    for (const TRow& Refused : Cases) {
        SCOPED_TRACE(Refused.Type);
        const TContainerBuilder Before = MarkedThenSome();
        TContainerBuilder Container = Before;
        const TBytes Gap = Incompressible(3, 602);
        Container.Streams({Refused}, {Gap, TBytes{}}).End();
        for (int32_t Processors : ProcessorCounts) {
            const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
            EXPECT_TRUE(FailedWith<ERecompressError>(Outcome));
            EXPECT_TRUE(IsPrefix(Outcome.Out, Concat({Before.Expected(), Gap})));
        }
    }
}

// ------------------------------------------------------ without the marker

// Every type keeps the meaning it always had: 1 a sub-block chunk at level
// 12, any other a plain block at level 12, linked types at the very start
// included.
TEST(DecoderUnmarkedRows, EveryTypeIsLevelTwelveAsAlways) {
    std::vector<TRow> Rows;
    uint32_t Seed = 600;
    for (const int Type : {0x89, 0xA9, 0x24, 0x44, 0x6A, 0xC0, 0xE0, 0x2C, 0x4C, 0x03, 0x00, 0xFF}) {
        Rows.push_back({static_cast<uint8_t>(Type), Compressible(4000 + 300 * (Seed % 7), Seed)});
        ++Seed;
    }
    Rows.push_back({0x44, Compressible(0x30000 + 100, Seed++)});
    TContainerBuilder C;
    C.Streams(Rows, GapsFor(Rows, 620)).Streams({{0x81, Compressible(3000, 640)}}, {TBytes{}, TBytes{}}).End();
    ExpectExactOutput(C, ProcessorCounts);
}

}  // namespace
}  // namespace zeridez
