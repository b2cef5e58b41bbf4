// Checked containers through the decoder: they decode exactly, on one
// processor and on several, with rows of every path (small rows gathered,
// empty rows, a sub-block chunk rebuilt as pieces, linked rows across
// blocks); the same blocks behind the older marker still decode; a row whose
// rebuilt bytes differ from its check is named by its chunk and block, and
// nothing from that row on is written; a library that rebuilds a row
// otherwise is caught the same way; and a cut anywhere is a read error after
// a prefix of the output.  The damage of each field through the real program
// is in tests/driver/HostileContainerTest.cpp.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codec/Lz4Binding.h"
#include "common/Process.h"
#include "container/Checks.h"
#include "decoder/DecoderHarness.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using namespace decodertest;
using fixture::Compressible;
using fixture::Incompressible;
using fixture::TContainerBuilder;
using fixture::TGap;
using fixture::Tiled;
using fixture::TRow;

const int32_t ProcessorCounts[] = {1, 4};
constexpr size_t SubBlock = 0x30000;

// One block of a container: raw bytes, or rows and their gaps.
struct TBlockPlan {
    std::vector<TRow> Rows;
    std::vector<TGap> Gaps;
    TBytes Raw = {};
};

TBlockPlan RawPlan(TBytes Raw) { return {{}, {}, std::move(Raw)}; }

// The checked container of Plan, or with a Version the same blocks behind
// that marker, unchecked.
TContainerBuilder Build(const std::vector<TBlockPlan>& Plan, int Version = 2) {
    TContainerBuilder Built;
    if (Version == 2)
        Built.Checked();
    else
        Built.Marker(static_cast<uint8_t>(Version));
    for (const TBlockPlan& Block : Plan) {
        if (Block.Rows.empty())
            Built.Raw(Block.Raw);
        else
            Built.Streams(Block.Rows, Block.Gaps);
    }
    return Built.End();
}

// Where row Row of stream block Block (both from 0, raw blocks not counted)
// begins in the output of a checked container.
size_t RowOut(const TContainerBuilder& Built, size_t Block, size_t Row) {
    for (const TContainerBuilder::TBlockLayout& Layout : Built.Layout()) {
        if (Layout.Rows.empty()) continue;
        if (Block-- == 0) return Layout.RowsOut.at(Row);
    }
    throw std::out_of_range("no such stream block");
}

// Text whose second part repeats words of the first: a linked row after it
// owes much to its dictionary.
TBytes Words(size_t Size) { return Compressible(Size, 77); }

// Blocks with every kind of row: gathered small ones and an empty one, a
// sub-block chunk large enough to be rebuilt as pieces, a linked row that is
// its block's first, raw blocks between, a gap whose length is negative.
std::vector<TBlockPlan> EveryKindOfRow() {
    const TBytes Text = Words(200000);
    const TBytes Before(Text.begin(), Text.begin() + 120000), After(Text.begin() + 120000, Text.end());
    const TBytes Window(Before.end() - 0x10000, Before.end());
    return {
        RawPlan(Incompressible(70, 1)),
        {{{2, Compressible(3000, 2)},
          {1, Compressible(5000, 3)},
          {2, {}},
          {0x29, Before, fixture::PlainBlock(Before, 9)}},
         {Incompressible(4, 4), {}, TGap::Without(-3), Incompressible(9, 5), Incompressible(2, 6)}},
        RawPlan({}),
        {{{0x89, After, fixture::LinkedBlock(Window, After, 9, false)}, {1, Tiled(3 * SubBlock + 1000, 7)}},
         {{}, Incompressible(3, 8), Incompressible(5, 9)}},
    };
}

TEST(CheckedContainer, DecodesExactlyOnEveryProcessorCount) {
    ExpectExactOutput(Build(EveryKindOfRow()), ProcessorCounts);
    ExpectExactOutput(Build({}), ProcessorCounts);
}

// A decoder that knows the checked version still reads the older marker's
// containers, which check nothing, to the same bytes.
TEST(CheckedContainer, TheSameBlocksBehindTheFirstMarkerStillDecode) {
    const TContainerBuilder Checked = Build(EveryKindOfRow());
    const TContainerBuilder Marked = Build(EveryKindOfRow(), 1);
    EXPECT_TRUE(Checked.Expected() == Marked.Expected());
    const TBytes Plain = fixture::WithoutChecks(Checked.Bytes());
    EXPECT_TRUE(Marked.Bytes() == Concat({TContainerBuilder().Marker(1).Bytes(), Plain}));
    ExpectExactOutput(Marked, ProcessorCounts);
}

// ------------------------------------------------------ rows that differ

struct TDifferCase {
    const char* Name;
    std::vector<TBlockPlan> Plan;
    size_t Block;  // the stream block of the row that differs, from 0 (raw blocks not counted)
    size_t Row;
};

// The bytes a row claims to rebuild to: another level's, or the true ones
// with one byte changed at At.
TBytes Level9(const TBytes& Plain) { return fixture::PlainBlock(Plain, 9); }
TBytes ChangedAt(TBytes Packed, size_t At) {
    Packed.at(At) ^= 0x01;
    return Packed;
}

const TBytes Large = Compressible(3 * SubBlock + 5000, 30);

const TDifferCase DifferCases[] = {
    {"FirstRowOfTheContainer",
     {{{{2, Compressible(3000, 10), Level9(Compressible(3000, 10))}, {2, Compressible(900, 11)}},
       {Incompressible(5, 12), {}, {}}}},
     0,
     0},
    // The later rows of the block are done too, and none is written.
    {"ARowAmongOthersInALaterBlock",
     {RawPlan(Incompressible(40, 13)),
      {{{2, Compressible(2000, 14)}}, {{}, Incompressible(3, 15)}},
      {{{1, Compressible(800, 16)},
        {2, Compressible(700, 17)},
        {1, Compressible(5000, 18), fixture::SubBlockChunk(Compressible(5000, 18), SubBlock, 9)},
        {2, Compressible(600, 19)}},
       {Incompressible(2, 20), Incompressible(3, 21), Incompressible(4, 22), {}, Incompressible(1, 23)}}},
     1,
     2},
    {"AnEmptyRow", {{{{2, Compressible(500, 24)}, {2, {}, TBytes{0x10}}}, {{}, Incompressible(6, 25), {}}}}, 0, 1},
    // A chunk rebuilt as pieces on several workers: only its last sub-block
    // differs, and none of its pieces is written.
    {"TheLastPieceOfALargeChunk",
     {{{{2, Compressible(1000, 26)},
        {1, Large, ChangedAt(fixture::SubBlockChunk(Large), fixture::SubBlockChunk(Large).size() - 3)}},
       {Incompressible(7, 27), Incompressible(8, 28), Incompressible(9, 29)}}},
     0,
     1},
};

void PrintTo(const TDifferCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CheckedRowDiffers : public ::testing::TestWithParam<TDifferCase> {};

TEST_P(CheckedRowDiffers, IsNamedAndNothingFromItOnIsWritten) {
    const TDifferCase& Case = GetParam();
    const TContainerBuilder Built = Build(Case.Plan);
    const TBytes Before(Built.Expected().begin(),
                        Built.Expected().begin() + static_cast<long>(RowOut(Built, Case.Block, Case.Row)));
    const std::string Named = "chunk " + std::to_string(Case.Row + 1) + " of block " + std::to_string(Case.Block + 1) +
                              " does not rebuild with this LZ4 library";
    for (const int32_t Processors : ProcessorCounts) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Built.Bytes(), Processors);
        ASSERT_TRUE(FailedWith<ERowCheck>(Outcome));
        EXPECT_EQ(MessageOf(Outcome), Named);
        EXPECT_TRUE(Outcome.Out == Before)
            << "wrote " << Outcome.Out.size() << " bytes, " << Before.size() << " come before the row";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckedRowDiffers, ::testing::ValuesIn(DifferCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The stand-in whose dictionary call keeps half the window rebuilds a linked
// row otherwise: the row is named, and the container decodes exactly again
// with the real library.
TEST(CheckedContainer, ARowThatAnotherLibraryRebuildsOtherwiseIsNamed) {
    const TContainerBuilder Built = Build(EveryKindOfRow());
    LoadLz4(ZERIDEZ_LZ4_SHORT_WINDOW);
    ASSERT_TRUE(Lz4Loaded());
    for (const int32_t Processors : ProcessorCounts) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Built.Bytes(), Processors);
        ASSERT_TRUE(FailedWith<ERowCheck>(Outcome));
        EXPECT_EQ(MessageOf(Outcome), "chunk 1 of block 2 does not rebuild with this LZ4 library");
        const auto Before = static_cast<long>(RowOut(Built, 1, 0));
        EXPECT_TRUE(Outcome.Out == TBytes(Built.Expected().begin(), Built.Expected().begin() + Before));
    }
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    ExpectExactOutput(Built, ProcessorCounts);
}

// Cut anywhere, the end record included: the read error, after a prefix of
// the output; only the whole container decodes.
TEST(CheckedContainer, EveryCutIsAReadErrorAfterAPrefixOfTheOutput) {
    const TContainerBuilder Built = Build({RawPlan(Incompressible(10, 40)),
                                           {{{2, Compressible(90, 41)}, {1, Compressible(60, 42)}},
                                            {Incompressible(5, 43), Incompressible(3, 44), Incompressible(4, 45)}}});
    const TBytes& Whole = Built.Bytes();
    for (size_t Cut = 0; Cut < Whole.size(); ++Cut) {
        SCOPED_TRACE("cut at " + std::to_string(Cut));
        const TOutcome Outcome = DecodeBytes(TBytes(Whole.begin(), Whole.begin() + static_cast<long>(Cut)), 4);
        EXPECT_TRUE(FailedWith<EReadError>(Outcome));
        EXPECT_TRUE(IsPrefix(Outcome.Out, Built.Expected()));
    }
}

}  // namespace
}  // namespace zeridez
