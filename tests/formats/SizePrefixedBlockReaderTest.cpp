// The size-prefixed block reader on blocks that liblz4's block calls make, as
// python's lz4.block.compress lays them out: found only on request, wherever
// they lie; a plain size that lies leaves the bytes raw; chance bytes hold
// none; and the round trip through the real programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/PositionWalk.h"
#include "formats/RawBlocks.h"
#include "formats/ReaderHarness.h"
#include "formats/SizePrefixedBlockReader.h"
#include "support/Fixture.h"

namespace zeridez::formats_test {
namespace {

using fixture::Concat;
using fixture::TBytes;

struct TPiece {
    TBytes Plain;
    TBytes Block;
};

std::vector<TPiece> Pieces() {
    const TBytes Short = fixture::Compressible(30000, 41);
    const TBytes Long = fixture::Compressible(200000, 42);
    // The fewest plain bytes looked for, with a match to be worth a block.
    const TBytes Half = fixture::Compressible(MinRawPlain / 2, 43);
    const TBytes Tiny = Concat({Half, Half});
    return {{Short, fixture::FreshStreamFastBlock(Short, 1)},
            {Long, fixture::FastBlock(Long, 4)},
            {Long, fixture::PlainBlock(Long, 9)},
            {Short, fixture::PlainBlock(Short, 12)},
            {Tiny, fixture::FastBlock(Tiny, 1)}};
}

// The pieces, size-prefixed, between chance bytes; where each block begins.
TBytes FileOf(const std::vector<TPiece>& Pieces, std::vector<size_t>& Starts) {
    TBytes File = fixture::Incompressible(333, 44);
    for (size_t I = 0; I < Pieces.size(); ++I) {
        Starts.push_back(File.size());
        File = Concat({File, SizePrefixed(static_cast<uint32_t>(Pieces[I].Plain.size()), Pieces[I].Block),
                       fixture::Incompressible(600 + 50 * I, static_cast<uint32_t>(45 + I))});
    }
    return File;
}

TEST(SizePrefixedBlockReader, BlocksAreFoundOnlyOnRequestAndKept) {
    const std::vector<TPiece> Made = Pieces();
    std::vector<size_t> Starts;
    const TBytes File = FileOf(Made, Starts);
    EXPECT_TRUE(FindAndDecide(File).empty());
    const std::vector<TFoundStream> Streams = FindAndDecide(File, true);
    ASSERT_EQ(Streams.size(), Made.size());
    for (size_t I = 0; I < Made.size(); ++I) {
        SCOPED_TRACE(I);
        const TFoundStream& Stream = Streams[I];
        EXPECT_EQ(Stream.Kind, &SizePrefixedBlockFormat);
        EXPECT_EQ(Stream.Start, static_cast<int64_t>(Starts[I]));
        EXPECT_EQ(Stream.End, static_cast<int64_t>(Starts[I] + 4 + Made[I].Block.size()));
        ASSERT_EQ(Stream.Chunks.size(), 1u);
        EXPECT_EQ(Stream.Chunks[0].Fate, TChunkFate::Kept);
        ExpectBlockDecodesTo(File, Stream.Chunks[0], Made[I].Plain);
    }
}

// A size that lies makes no block of the bytes, or only a shorter one
// (the walk may stop at a sequence that ends at a smaller size) that the
// verification turns down: nothing is kept.
TEST(SizePrefixedBlockReader, APlainSizeThatLiesOrTooFewBytesKeepNothing) {
    const TPiece Piece = Pieces()[0];
    const auto Size = static_cast<uint32_t>(Piece.Plain.size());
    const TBytes Tiny = fixture::Compressible(MinRawPlain - 1, 47);
    const TBytes Repeated = Concat({Tiny, Tiny});
    struct TCase {
        const char* Name;
        TBytes Bytes;
        bool AtEnd = false;
    };
    const std::vector<TCase> Cases = {
        {"one more", SizePrefixed(Size + 1, Piece.Block)},
        {"one fewer", SizePrefixed(Size - 1, Piece.Block)},
        {"a thousand more", SizePrefixed(Size + 1000, Piece.Block)},
        {"half", SizePrefixed(Size / 2, Piece.Block)},
        // At the end of the file (inside it, the next byte would be a last
        // literal, and so a block of other plain bytes).
        {"the block cut short by the file's end",
         SizePrefixed(Size, TBytes(Piece.Block.begin(), Piece.Block.end() - 1)), true},
        {"fewer plain bytes than looked for",
         SizePrefixed(static_cast<uint32_t>(MinRawPlain - 1),
                      fixture::FastBlock(TBytes(Repeated.begin(), Repeated.begin() + MinRawPlain - 1), 1))},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes File = Concat(
            {fixture::Incompressible(600, 48), Case.Bytes, Case.AtEnd ? TBytes{} : fixture::Incompressible(600, 49)});
        for (const TFoundStream& Stream : FindAndDecide(File, true)) EXPECT_EQ(CountFate(Stream, TChunkFate::Kept), 0u);
    }
}

TEST(SizePrefixedBlockReader, ChanceBytesHoldNone) {
    for (const TBytes& File : {fixture::Incompressible(1 << 20, 50), TBytes(1 << 20, 0), TBytes(1 << 16, 0xFF),
                               fixture::Compressible(1 << 20, 51)}) {
        SCOPED_TRACE(File.size());
        EXPECT_TRUE(FindAndDecide(File, true).empty());
    }
}

// Bytes that are one long run of valid sequences from every position make
// every walk cross the rest of the run: the walks' budget stops the search
// and the report says where, and blocks before that point are still found.
TEST(SizePrefixedBlockReader, WalksThatCostTooMuchStopTheSearchAndSaySo) {
    const TPiece Piece = Pieces()[1];
    TBytes Run;
    for (int I = 0; I < (1 << 18); ++I) Run.insert(Run.end(), {0x10, 0x41, 0x01, 0x00});
    const TBytes File = Concat(
        {SizePrefixed(static_cast<uint32_t>(Piece.Plain.size()), Piece.Block), fixture::Incompressible(600, 52), Run});
    TSizePrefixedBlockReader Reader(File.data(), static_cast<int64_t>(File.size()));
    const std::vector<TFoundStream> Streams = WalkPositions(static_cast<int64_t>(File.size()), {&Reader});
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Start, 0);
    std::vector<std::string> Lines;
    const std::string Path = "f";
    Reader.Describe({Path, Streams, {}}, Lines);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind("f: the search for size-prefixed blocks stopped at 0x", 0), 0u) << Lines[0];
}

TEST(SizePrefixedBlockReader, RoundTripsThroughTheProgramsWithRawBlocks) {
    const std::vector<TPiece> Made = Pieces();
    std::vector<size_t> Starts;
    const TBytes File = FileOf(Made, Starts);
    const TRoundTrip Without = RoundTrip(File, {});
    EXPECT_TRUE(Without.Same);
    EXPECT_NE(Without.Report.find(": 0 streams"), std::string::npos) << Without.Report;
    const TRoundTrip With = RoundTrip(File, {"--raw-blocks"});
    EXPECT_TRUE(With.Same);
    EXPECT_NE(With.Report.find("size-prefixed blocks 5"), std::string::npos) << With.Report;
    EXPECT_NE(With.Report.find("5 chunks, 5 kept"), std::string::npos) << With.Report;
    EXPECT_NE(With.Report.find("fast 1, fresh stream"), std::string::npos) << With.Report;
}

}  // namespace
}  // namespace zeridez::formats_test
