// Replayed rows through the decoder: the later blocks of linked fast frames,
// each rebuilt after its history (the rows before it back to its frame's
// first block, or its warm-up), in marked and in checked containers.  The
// rows are the blocks of real frames of liblz4's frame API, or chains made
// with liblz4 directly; the decoder must give back exactly those bytes on
// every processor count, with histories that cross stream blocks and raw
// blocks, hold stored and empty rows and rows of every replayed family, and
// reach back the long warm-up or the most blocks a history may hold.  A
// replayed row whose history the rows before it do not hold is refused
// before anything of its block is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

const int32_t ProcessorCounts[] = {1, 4, 16};
constexpr size_t FrameBlock = 0x10000;
// The fixture's own copy of the history's bounds.
constexpr size_t WarmUp = 512 << 10;
constexpr size_t LongWarmUp = 2 << 20;

// ------------------------------------------------------------- row types

uint16_t FreshType(int Acceleration) { return static_cast<uint16_t>(0x10 + Acceleration - 1); }

uint16_t ReplayedType(int Acceleration, bool Buffers, bool Long = false) {
    return fixture::EscapedRowType(
        static_cast<uint8_t>((Buffers ? 0x40 : 0x20) + (Long ? 0x40 : 0) + Acceleration - 1));
}

// ------------------------------------------------------------- row makers

// The blocks of a linked fast frame as rows: the first from a fresh stream,
// each later one replayed; a stored block as one, within the stream or as
// its first.
std::vector<TRow> FrameRows(const TBytes& Frame, int Acceleration, bool Buffers) {
    std::vector<TRow> Rows;
    for (fixture::TFrameBlock& Block : fixture::FrameBlocks(Frame)) {
        const bool First = Rows.empty();
        const uint16_t Type = Block.Stored ? fixture::EscapedRowType(First ? 0x02 : 0x01)
                              : First      ? FreshType(Acceleration)
                                           : ReplayedType(Acceleration, Buffers);
        Rows.push_back({Type, std::move(Block.Plain), std::move(Block.Packed)});
    }
    return Rows;
}

// A frame's plain bytes with a random block of their own first and among
// text: the frame stores those blocks.
TBytes WithRandomBlocks(size_t Blocks, uint32_t Seed) {
    return fixture::Concat({Incompressible(FrameBlock, Seed), fixture::Varied(4 * FrameBlock, Seed + 1),
                            Incompressible(FrameBlock, Seed + 2),
                            fixture::Varied((Blocks - 6) * FrameBlock + 3000, Seed + 1000)});
}

fixture::TFrameMode LinkedMode(int Level, bool AutoFlush = false) {
    fixture::TFrameMode Mode;
    Mode.Linked = true;
    Mode.Level = Level;
    Mode.AutoFlush = AutoFlush;
    return Mode;
}

// How a row of a chain is replayed: in block buffers, after the long
// warm-up.
struct TReplayMode {
    bool Buffers = false;
    bool Long = false;
};

// A chain of rows made here: the first from a fresh stream, each later one
// replayed its own way (Modes, in turn) after the plain bytes before it,
// back to the first or until they hold its warm-up.  Each replayed row must
// owe something to its history, or a decoder that lost it would pass.
std::vector<TRow> Chain(const std::vector<TBytes>& Plains, int Acceleration, const std::vector<TReplayMode>& Modes) {
    std::vector<TRow> Rows{
        {FreshType(Acceleration), Plains[0], fixture::FreshStreamFastBlock(Plains[0], Acceleration)}};
    for (size_t Row = 1; Row < Plains.size(); ++Row) {
        const auto [Buffers, Long] = Modes[(Row - 1) % Modes.size()];
        size_t First = Row;
        size_t Bytes = 0;
        while (First > 0 && Bytes < (Long ? LongWarmUp : WarmUp)) Bytes += Plains[--First].size();
        const std::vector<TBytes> History(Plains.begin() + static_cast<long>(First),
                                          Plains.begin() + static_cast<long>(Row));
        TBytes Packed = fixture::ReplayedFastBlock(History, Plains[Row], Acceleration, Buffers);
        // In block buffers an empty block becomes the stream's dictionary,
        // so the row after one owes nothing to the rows before.
        if (Plains[Row].size() > 1000 && Bytes > 0 && !(Buffers && Plains[Row - 1].empty())) {
            EXPECT_NE(Packed, fixture::FreshStreamFastBlock(Plains[Row], Acceleration)) << "row " << Row;
        }
        Rows.push_back({ReplayedType(Acceleration, Buffers, Long), Plains[Row], std::move(Packed)});
    }
    return Rows;
}

std::vector<TRow> Chain(const std::vector<TBytes>& Plains, int Acceleration, bool Buffers) {
    return Chain(Plains, Acceleration, {{Buffers, false}});
}

// One text cut into consecutive pieces of these sizes.
std::vector<TBytes> Cut(uint32_t Seed, const std::vector<size_t>& Sizes) {
    size_t Total = 0;
    for (const size_t Size : Sizes) Total += Size;
    const TBytes Text = fixture::Varied(Total, Seed);
    std::vector<TBytes> Pieces;
    auto At = Text.begin();
    for (const size_t Size : Sizes) {
        Pieces.emplace_back(At, At + static_cast<long>(Size));
        At += static_cast<long>(Size);
    }
    return Pieces;
}

TRow HC(const TBytes& Plain, int Level) {
    return {static_cast<uint16_t>(0x20 + Level), Plain, fixture::PlainBlock(Plain, Level)};
}

// Gaps for Rows: one more, of varied small lengths.
std::vector<TGap> GapsFor(size_t Rows, uint32_t Seed) {
    std::vector<TGap> Gaps;
    for (size_t I = 0; I <= Rows; ++I) Gaps.emplace_back(Incompressible(I % 5, Seed + static_cast<uint32_t>(I)));
    return Gaps;
}

// ------------------------------------------------------------ containers

// A container being built marked (the first marker) or checked.
TContainerBuilder Begin(bool Checked) {
    TContainerBuilder C;
    if (Checked)
        C.Checked();
    else
        C.Marker();
    return C;
}

// Rows cut into stream blocks of the counts of Cuts in turn, with a raw
// block after every RawEvery-th stream block (0: none).
TContainerBuilder& Blocks(TContainerBuilder& C, const std::vector<TRow>& Rows, const std::vector<size_t>& Cuts,
                          size_t RawEvery = 0, uint32_t Seed = 1) {
    size_t Block = 0;
    for (size_t At = 0; At < Rows.size(); ++Block) {
        const size_t Count = std::min(Cuts[Block % Cuts.size()], Rows.size() - At);
        const std::vector<TRow> Part(Rows.begin() + static_cast<long>(At),
                                     Rows.begin() + static_cast<long>(At + Count));
        C.Streams(Part, GapsFor(Count, Seed + static_cast<uint32_t>(At)));
        At += Count;
        if (RawEvery > 0 && (Block + 1) % RawEvery == 0) C.Raw(Incompressible(20 + Block, Seed + 0x100 + Block));
    }
    return C;
}

struct TReplayCase {
    const char* Name;
    std::function<TContainerBuilder(bool Checked)> Build;
};

std::vector<TRow> Joined(std::initializer_list<std::vector<TRow>> Parts) {
    std::vector<TRow> All;
    for (const std::vector<TRow>& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

const TReplayCase ReplayCases[] = {
    // Eleven whole blocks and a short one: the last ones rebuilt after
    // their warm-up alone.
    {"AFrameOfTheFrameAPIInOneStreamBlock",
     [](bool Checked) {
         const std::vector<TRow> Rows =
             FrameRows(fixture::Frame(fixture::Varied(11 * FrameBlock + 5000, 10), LinkedMode(0)), 1, false);
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {Rows.size()}).End();
     }},
    {"AFrameAtAccelerationFour",
     [](bool Checked) {
         const std::vector<TRow> Rows =
             FrameRows(fixture::Frame(fixture::Varied(10 * FrameBlock + 7000, 11), LinkedMode(-3)), 4, false);
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {Rows.size()}).End();
     }},
    // Compressed a block at a time from the caller's buffer, as the lz4
    // tool does: each block in a buffer of its own.
    {"AFrameMadeABlockAtATimeInBlockBuffers",
     [](bool Checked) {
         const std::vector<TRow> Rows = FrameRows(
             fixture::StreamedFrame(fixture::Varied(11 * FrameBlock + 999, 12), FrameBlock, LinkedMode(0, true)), 1,
             true);
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {Rows.size()}).End();
     }},
    // A stream block every one to five rows and a raw block between every
    // other pair: a history reaches back over several blocks, and a warm-up
    // ends inside one of them.
    {"HistoriesAcrossStreamBlocksAndRawBlocks",
     [](bool Checked) {
         const std::vector<TRow> Rows =
             FrameRows(fixture::Frame(fixture::Varied(13 * FrameBlock + 4321, 13), LinkedMode(0)), 1, false);
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {1, 2, 3, 5}, 2, 20).End();
     }},
    {"HistoriesInBlockBuffersAcrossStreamBlocks",
     [](bool Checked) {
         const std::vector<TRow> Rows = FrameRows(
             fixture::StreamedFrame(fixture::Varied(12 * FrameBlock + 1500, 14), FrameBlock, LinkedMode(-1, true)), 2,
             true);
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {3, 1, 5, 2}, 1, 30).End();
     }},
    // Stored blocks: a stream's first, and one within its history.
    {"FramesWithStoredBlocks",
     [](bool Checked) {
         const std::vector<TRow> OneBuffer =
             FrameRows(fixture::Frame(WithRandomBlocks(12, 26), LinkedMode(0)), 1, false);
         const std::vector<TRow> InBuffers =
             FrameRows(fixture::StreamedFrame(WithRandomBlocks(13, 27), FrameBlock, LinkedMode(-1, true)), 2, true);
         EXPECT_EQ(OneBuffer[0].Type, fixture::EscapedRowType(0x02));
         EXPECT_EQ(InBuffers[5].Type, fixture::EscapedRowType(0x01));
         TContainerBuilder C = Begin(Checked);
         Blocks(C, OneBuffer, {OneBuffer.size()});
         return Blocks(C, InBuffers, {2, 3}, 2, 60).End();
     }},
    // Empty rows: a fresh first row of no bytes, empty rows in a history and
    // replayed after one, and a warm-up counted in bytes, not rows.
    {"EmptyRowsInAndAfterHistories",
     [](bool Checked) {
         std::vector<size_t> Sizes{0, 5000, 0, 70000, 0, 0};
         for (int I = 0; I < 9; ++I) Sizes.insert(Sizes.end(), {FrameBlock, 0});
         Sizes.push_back(3000);
         const std::vector<TRow> OneBuffer = Chain(Cut(15, Sizes), 1, false);
         const std::vector<TRow> InBuffers = Chain(Cut(16, Sizes), 3, true);
         TContainerBuilder C = Begin(Checked);
         Blocks(C, OneBuffer, {Sizes.size()});
         return Blocks(C, InBuffers, {2, 1, 3}, 3, 40).End();
     }},
    // The most blocks a history may hold, tiny and empty ones, in one
    // stream block and across many: the last row begins its block, so its
    // whole history is carried from the blocks before.
    {"AHistoryOfTheMostBlocks",
     [](bool Checked) {
         std::vector<size_t> Sizes;
         for (size_t Row = 0; Row <= 32; ++Row) Sizes.push_back(Row % 3 == 0 ? 0 : 20 + Row % 50);
         TContainerBuilder C = Begin(Checked);
         Blocks(C, Chain(Cut(24, Sizes), 1, false), {Sizes.size()});
         return Blocks(C, Chain(Cut(25, Sizes), 2, true), {4, 7, 5}, 4, 50).End();
     }},
    // A history goes on through rows of every replayed family of its
    // acceleration, each row replaying it its own way; rows after the long
    // warm-up reach back over 2 MiB, across stream blocks and raw blocks.
    {"HistoriesOfEveryFamilyAndTheLongWarmUp",
     [](bool Checked) {
         const std::vector<TBytes> Plains = Cut(28, std::vector<size_t>(37, FrameBlock));
         const std::vector<TRow> Rows = Chain(Plains, 3,
                                              {{false, false},
                                               {true, false},
                                               {false, true},
                                               {true, false},
                                               {false, false},
                                               {true, true},
                                               {false, false}});
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {5, 9, 4}, 2, 70).End();
     }},
    // Frames after frames and rows of other settings in one block: each
    // frame's history begins at its own first row.
    {"FramesAmongOtherRows",
     [](bool Checked) {
         const std::vector<TRow> Rows = Joined({
             FrameRows(fixture::Frame(fixture::Varied(3 * FrameBlock + 2010, 17), LinkedMode(0)), 1, false),
             {HC(Compressible(9000, 18), 9)},
             FrameRows(
                 fixture::StreamedFrame(fixture::Varied(4 * FrameBlock + 3020, 19), FrameBlock, LinkedMode(-3, true)),
                 4, true),
             FrameRows(fixture::Frame(fixture::Varied(2 * FrameBlock + 4030, 21), LinkedMode(0)), 1, false),
             {{2, Compressible(4000, 22)}},
             FrameRows(fixture::Frame(fixture::Varied(3 * FrameBlock + 5040, 23), LinkedMode(-3)), 4, false),
         });
         TContainerBuilder C = Begin(Checked);
         return Blocks(C, Rows, {Rows.size()}).End();
     }},
};

void PrintTo(const TReplayCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderReplayedRows : public ::testing::TestWithParam<TReplayCase> {};

TEST_P(DecoderReplayedRows, WritesExactlyTheFramesBlocksMarkedAndChecked) {
    for (const bool Checked : {false, true}) {
        SCOPED_TRACE(Checked ? "checked" : "marked");
        ExpectExactOutput(GetParam().Build(Checked), ProcessorCounts);
    }
}

INSTANTIATE_TEST_SUITE_P(Replays, DecoderReplayedRows, ::testing::ValuesIn(ReplayCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The checked form's blocks without their checks are the marked form's.
TEST(DecoderReplayedRows, TheCheckedFormIsTheMarkedOneWithChecks) {
    const TContainerBuilder Checked = ReplayCases[3].Build(true);
    const TContainerBuilder Marked = ReplayCases[3].Build(false);
    EXPECT_TRUE(Checked.Expected() == Marked.Expected());
    EXPECT_TRUE(Marked.Bytes() ==
                Concat({TContainerBuilder().Marker().Bytes(), fixture::WithoutChecks(Checked.Bytes())}));
}

// ----------------------------------------------------------------- refusals

std::string Refusal(int Row, const std::string& Type) {
    return "Malformed stream block: stream " + std::to_string(Row) + " has the replayed type " + Type +
           ", but the streams before it do not hold its history";
}

struct TRefusalCase {
    const char* Name;
    // What stands before the refused block, and the block.
    std::function<void(TContainerBuilder&)> Before;
    std::function<void(TContainerBuilder&, bool Checked)> Refused;
    std::string Message;
};

// A whole block of Rows, gaps and all.
std::function<void(TContainerBuilder&, bool)> BlockOf(std::vector<TRow> Rows) {
    return [Rows](TContainerBuilder& C, bool) { C.Streams(Rows, GapsFor(Rows.size(), 90)); };
}

std::vector<TRefusalCase> RefusalCases() {
    const std::vector<TRow> Frame =
        FrameRows(fixture::Frame(fixture::Varied(3 * FrameBlock + 5000, 80), LinkedMode(0)), 1, false);
    const std::vector<TRow> Tool = FrameRows(
        fixture::StreamedFrame(fixture::Varied(3 * FrameBlock + 5000, 81), FrameBlock, LinkedMode(0, true)), 1, true);
    const TRow Other = HC(Compressible(3000, 82), 9);
    const auto Nothing = [](TContainerBuilder&) {};
    return {
        {"nothing before", Nothing, BlockOf({Frame[1]}), Refusal(0, "31 32")},
        {"a raw block alone before", [](TContainerBuilder& C) { C.Raw(Incompressible(40, 83)); }, BlockOf({Frame[1]}),
         Refusal(0, "31 32")},
        {"a row of another type right before", Nothing, BlockOf({Frame[0], Frame[1], Other, Frame[2]}),
         Refusal(3, "31 32")},
        {"the block before ends with a row of another type",
         [=](TContainerBuilder& C) {
             C.Streams({Frame[0], Frame[1], Other}, GapsFor(3, 84)).Raw(Incompressible(10, 85));
         },
         BlockOf({Frame[2]}), Refusal(0, "31 32")},
        {"a good chain, then a break in the same block", Nothing,
         BlockOf({Frame[0], Frame[1], Frame[2], Other, Frame[3]}), Refusal(4, "31 32")},
        {"a first row of another acceleration", Nothing,
         BlockOf({{FreshType(2), Frame[0].Plain, fixture::FreshStreamFastBlock(Frame[0].Plain, 2)}, Frame[1]}),
         Refusal(1, "31 32")},
        {"a replayed row of another acceleration right before", Nothing,
         BlockOf({Frame[0], Frame[1], {ReplayedType(2, false), Frame[2].Plain, Frame[2].Packed}}), Refusal(2, "31 33")},
        {"replayed rows in block buffers after a row of another type",
         [=](TContainerBuilder& C) { C.Streams({Other}, GapsFor(1, 86)); }, BlockOf({Tool[1], Tool[2]}),
         Refusal(0, "31 64")},
        {"a history of more than 32 blocks", Nothing,
         [](TContainerBuilder& C, bool) {
             std::vector<TRow> Rows{{FreshType(1), {}, fixture::FreshStreamFastBlock({}, 1)}};
             for (int Row = 0; Row < 33; ++Row) Rows.push_back({ReplayedType(1, false), {}, TBytes{0}});
             C.Streams(Rows, GapsFor(Rows.size(), 91));
         },
         Refusal(33, "31 32")},
        // A history of more than 16 MiB is none: refused from the rows alone,
        // before the block's data (which is not there) is read.
        {"a history of more than 16 MiB", Nothing,
         [](TContainerBuilder& C, bool Checked) {
             C.Int32(2).Byte(0x10).Int32((16 << 20) + 1);
             if (Checked) C.Int32(0);
             C.Byte(0x1F).Byte(0x20).Int32(100);
             if (Checked) C.Int32(0);
             C.Int64((16 << 20) + 101);
         },
         Refusal(1, "31 32")},
    };
}

TEST(DecoderReplayedRows, ARowWithoutItsHistoryStopsTheOutputBeforeItsBlock) {
    for (const TRefusalCase& Case : RefusalCases())
        for (const bool Checked : {false, true}) {
            SCOPED_TRACE(std::string(Case.Name) + (Checked ? ", checked" : ", marked"));
            TContainerBuilder Before = Begin(Checked);
            Case.Before(Before);
            TContainerBuilder Container = Before;
            Case.Refused(Container, Checked);
            Container.End();
            for (const int32_t Processors : ProcessorCounts) {
                SCOPED_TRACE("processors " + std::to_string(Processors));
                const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
                ASSERT_TRUE(FailedWith<EMalformedBlock>(Outcome));
                EXPECT_EQ(MessageOf(Outcome), Case.Message);
                EXPECT_TRUE(Outcome.Out == Before.Expected())
                    << "output of " << Outcome.Out.size() << " bytes, expected " << Before.Expected().size();
            }
        }
}

}  // namespace
}  // namespace zeridez
