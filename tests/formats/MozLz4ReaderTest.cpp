// The mozLz4 reader on files made with liblz4's block calls as Firefox makes
// them: where the file's block ends, what a plain size that lies or a size
// past a record does, and the round trip through the real programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/MozLz4Reader.h"
#include "formats/RawBlockLimits.h"
#include "formats/RawBlocks.h"
#include "formats/ReaderHarness.h"
#include "support/Fixture.h"

namespace zeridez::formats_test {
namespace {

using fixture::Concat;
using fixture::TBytes;

// Only the outer two bytes change, so the text keeps its size. Size must be at least 1, as front
// and back need an element.
TBytes Json(size_t Size, uint32_t Seed) {
    TBytes Text = fixture::Compressible(Size, Seed);
    Text.front() = '{';
    Text.back() = '}';
    return Text;
}

TEST(MozLz4Reader, FilesAreKeptAloneOrInsideOtherBytes) {
    const TBytes Small = Json(20000, 31);
    const TBytes Large = Json(300000, 32);
    struct TCase {
        const char* Name;
        TBytes Plain;
        TBytes Block;
        TBytes Before;
        TBytes After;
    };
    // The fresh-stream case takes the small text because past 65,547 plain bytes the one-shot call
    // makes the same bytes, and the two could not be told apart.
    const std::vector<TCase> Cases = {
        {"a whole file, short", Small, fixture::FastBlock(Small, 1), {}, {}},
        {"a whole file, past 64 KiB", Large, fixture::FastBlock(Large, 1), {}, {}},
        {"from a fresh stream", Small, fixture::FreshStreamFastBlock(Small, 1), {}, {}},
        {"inside an archive", Large, fixture::FastBlock(Large, 1), fixture::Incompressible(1000, 33),
         fixture::Incompressible(700, 34)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes File =
            Concat({Case.Before, MozLz4File(static_cast<uint32_t>(Case.Plain.size()), Case.Block), Case.After});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        const TFoundStream& Stream = Streams[0];
        EXPECT_EQ(Stream.Kind, &MozLz4Format);
        EXPECT_EQ(Stream.Start, static_cast<int64_t>(Case.Before.size()));
        // The header holds the plain size but no packed size, so the end has to come from decoding
        // the block until that many bytes are out. Inside the archive it must fall 700 bytes
        // before the file's end.
        EXPECT_EQ(Stream.End, static_cast<int64_t>(File.size() - Case.After.size()));
        ASSERT_EQ(Stream.Chunks.size(), 1u);
        EXPECT_EQ(Stream.Chunks[0].Fate, TChunkFate::Kept);
        ExpectBlockDecodesTo(File, Stream.Chunks[0], Case.Plain);
    }
}

TEST(MozLz4Reader, APlainSizeThatLiesOrAMagicAloneIsNoFile) {
    const TBytes Plain = Json(20000, 35);
    const TBytes Block = fixture::FastBlock(Plain, 1);
    const auto Size = static_cast<uint32_t>(Plain.size());
    // With Size + 1 the block runs out a byte early, and with Size - 1 it yields one too many.
    // Dropping 3 bytes cuts into the block's closing literals. The last case has the 8-byte magic
    // but only 2 of the 4 size bytes.
    for (const TBytes& File :
         {MozLz4File(Size + 1, Block), MozLz4File(Size - 1, Block), MozLz4File(Size * 4, Block),
          MozLz4File(Size, TBytes(Block.begin(), Block.end() - 3)), MozLz4File(Size, fixture::Incompressible(900, 36)),
          TBytes{'m', 'o', 'z', 'L', 'z', '4', '0', '\0', 1, 0}}) {
        SCOPED_TRACE(File.size());
        EXPECT_TRUE(FindAndDecide(File).empty());
    }
}

TEST(MozLz4Reader, BlocksPastTheWindowOrARecordStayRawAndAreCounted) {
    const TBytes File = Concat({MozLz4File(static_cast<uint32_t>(RawPlainLimit + 1), RunBlock(RawPlainLimit + 1)),
                                MozLz4File(0xFFFFFFF0u, RunBlock(0xFFFFFFF0u)),
                                MozLz4File(20000, fixture::FastBlock(Json(20000, 37), 1))});
    // The test drives the reader by hand because the counts of files left raw are kept in the
    // reader, and Describe must be asked of the same one; Found holds only the kept stream.
    TMozLz4Reader Reader(File.data(), static_cast<int64_t>(File.size()));
    std::vector<TFoundStream> Found;
    for (int64_t At = 0; At < static_cast<int64_t>(File.size());) {
        At = Reader.NextCandidate(At, static_cast<int64_t>(File.size()));
        if (At >= static_cast<int64_t>(File.size())) break;
        TFoundStream Stream;
        const int64_t Next = Reader.TryAt(At, Stream);
        // A refusal of -1 or a return of At itself fails here, where the loop would otherwise
        // never end. A file passed over returns the place behind it and leaves Stream without
        // chunks.
        ASSERT_GT(Next, At);
        if (!Stream.Chunks.empty()) Found.push_back(Stream);
        At = Next;
    }
    // Only the last is a stream; the two before are passed over whole.
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0].End, static_cast<int64_t>(File.size()));
    const std::string Path = "f";
    std::vector<std::string> Lines;
    Reader.Describe({Path, Found, {}}, Lines);
    // The whole list is compared, so the kept file must add no line and the two refusals must come
    // in this order.
    EXPECT_EQ(Lines, (std::vector<std::string>{"f: 1 mozLz4 file left raw: plain size past the encoder's 64 MiB window",
                                               "f: 1 mozLz4 file left raw: plain size past a record's 32-bit size"}));
}

TEST(MozLz4Reader, RoundTripsThroughThePrograms) {
    const TBytes Plain = Json(200000, 38);
    const TBytes File = MozLz4File(static_cast<uint32_t>(Plain.size()), fixture::FastBlock(Plain, 1));
    const TRoundTrip Trip = RoundTrip(File, {});
    EXPECT_TRUE(Trip.Same);
    // Same alone would also hold if the file were carried through unrecognised, so the report must
    // show one mozLz4 file with its chunk kept.
    EXPECT_NE(Trip.Report.find("mozLz4 files 1"), std::string::npos) << Trip.Report;
    EXPECT_NE(Trip.Report.find("1 chunks, 1 kept"), std::string::npos) << Trip.Report;
}

}  // namespace
}  // namespace zeridez::formats_test
