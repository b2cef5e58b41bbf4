// Decode mode in memory: hand-made containers in, the bytes they stand for out.
//
// Every container is built together with the output it must decode to (gap 0,
// stream 0 compressed again by liblz4 directly, gap 1, ...), so each case
// checks the output byte for byte, on one processor (the writer recompresses)
// and on several (workers, ready flags, spills), including more workers than
// rows.  The round trips at the end take generated inputs through the real
// encoder first.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <lz4hc.h>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Binding.h"
#include "decoder/Decoder.h"
#include "encoder/Encoder.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "decoder/DecoderHarness.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::Repeated;
using fixture::TBytes;
using fixture::TContainerBuilder;
using fixture::TGap;
using fixture::TRow;
using namespace decodertest;

// Sixteen processors outnumber the rows of the small blocks below, while the cases with 25 and 40
// rows keep more rows than processors at each count. Each count must give the same bytes.
const int32_t ProcessorCounts[] = {1, 4, 16};

// ------------------------------------------------------------ valid containers

struct TValidCase {
    const char* Name;
    // Held as a function so that the container, with its compression work, is built when the test
    // body runs and not while the table itself is initialised at program start.
    std::function<TContainerBuilder()> Build;
};

const TValidCase ValidCases[] = {
    {"OnlyAnEndMarkerStandsForNothing", [] { return TContainerBuilder().End(); }},
    {"AnyNegativeCountEndsAndNothingAfterItIsRead",
     [] {
         TContainerBuilder C;
         // The count -5 shows that the sign ends the container, not one particular value. The nine
         // bytes behind it are not a block, so a decoder that read on would fail or write more
         // than the ten raw bytes.
         C.Raw(Incompressible(10, 1)).End(-5).Append(Incompressible(9, 2));
         return C;
     }},
    {"RawBlocksOfLengthZeroAndBelowStandForNothing",
     [] {
         TContainerBuilder C;
         // INT_MIN has no positive counterpart in 32 bits, so code that negated a length would
         // overflow here. The real blocks after the negative lengths prove that no bytes were
         // consumed for them: one byte too many and the next record would be misread. The output
         // is 10 + 1 bytes.
         C.Raw({}).RawWithout(-7).Raw(Incompressible(10, 3)).RawWithout(INT_MIN).Raw(Repeated(1, 'x')).End();
         return C;
     }},
    {"OnePlainStreamBetweenTwoGaps",
     [] {
         TContainerBuilder C;
         // A block has one gap more than it has rows. Here the output is 100 bytes of A, the
         // compressed form of the 2000 D's, then 30 bytes of B.
         C.Streams({{2, Repeated(2000, 'D')}}, {Repeated(100, 'A'), Repeated(30, 'B')}).End();
         return C;
     }},
    {"AllSubBlockStreams",
     [] {
         TContainerBuilder C;
         // The sizes sit on both sides of the sub-block size 0x30000: the second row spills one
         // byte into a second sub-block, the third fills one exactly.
         C.Streams({{1, Compressible(5000, 4)}, {1, Compressible(0x30001, 5)}, {1, Compressible(0x30000, 6)}},
                   {Incompressible(7, 7), TBytes{}, Incompressible(3, 8), Incompressible(20, 9)})
             .End();
         return C;
     }},
    {"AllPlainStreams",
     [] {
         TContainerBuilder C;
         // With gap 0 empty, the output begins directly with a compressed stream. The last row is
         // longer than LZ4's 64 KB window, so its far end can't refer back to its start.
         C.Streams({{2, Compressible(3000, 10)}, {2, Compressible(100, 11)}, {2, Compressible(70000, 12)}},
                   {TBytes{}, Incompressible(5, 13), TBytes{}, TBytes{}})
             .End();
         return C;
     }},
    {"AnyTypeButOneIsAPlainBlock",
     [] {
         TContainerBuilder C;
         // 0x81 and 0xFF share their lowest bit with type 1 and are still plain, so the whole byte
         // has to be compared. This leniency belongs to containers without a marker: behind one,
         // the type 90 is refused as unknown.
         C.Streams({{0, Compressible(900, 14)},
                    {0xFF, Compressible(700, 15)},
                    {3, Compressible(800, 16)},
                    {1, Compressible(600, 17)},
                    {0x81, Compressible(500, 18)}},
                   {TBytes{}, TBytes{}, TBytes{}, TBytes{}, TBytes{}, TBytes{}})
             .End();
         return C;
     }},
    {"GapsOfLengthZeroAndBelowReadNoBytes",
     [] {
         TContainerBuilder C;
         // The negative and zero lengths come first and real gap bytes last, so a wrongly consumed
         // byte would shift everything behind it. The three streams stand back to back in the
         // output, followed by 11 bytes.
         C.Streams({{1, Compressible(400, 19)}, {2, Compressible(500, 20)}, {2, Compressible(600, 21)}},
                   {TGap::Without(-1), TGap::Without(0), TGap::Without(INT_MIN), Incompressible(11, 22)})
             .End();
         return C;
     }},
    {"RowsThatFinishOutOfOrderAreWrittenInRowOrder",
     [] {
         // The first row has 600000 bytes, the 24 after it 200 to 223 each. With several workers
         // the small ones can be done long before the first, and their results have to wait for
         // it.
         std::vector<TRow> Rows{{1, Compressible(600000, 23)}};
         std::vector<TGap> Gaps{Incompressible(3, 24)};
         for (uint32_t I = 0; I < 24; ++I) {
             Rows.push_back({static_cast<uint8_t>(1 + I % 2), Compressible(200 + I, 25 + I)});
             // Gap lengths run 0, 1, 2 and repeat, so rows with nothing between them alternate
             // with separated ones.
             Gaps.push_back(Incompressible(I % 3, 60 + I));
         }
         // Closes the count: 25 rows need 26 gaps, and the list holds one from its start and 24
         // from the loop.
         Gaps.push_back(Incompressible(4, 99));
         TContainerBuilder C;
         C.Streams(Rows, Gaps).End();
         return C;
     }},
    {"DataAreaOfExactlyOnePiece",
     [] {
         TContainerBuilder C;
         // 40000 + 25536 = 65536 bytes, so the data area ends exactly where the piece does and no
         // empty second piece may be expected.
         C.Streams({{2, Compressible(40000, 26)}, {1, Compressible(25536, 27)}}, {TBytes{}, TBytes{}, TBytes{}}).End();
         return C;
     }},
    {"DataAreaOfOnePieceAndOneByte",
     [] {
         TContainerBuilder C;
         // The same 65536 bytes, then a row of a single byte: that byte is all the second piece
         // holds.
         C.Streams({{2, Compressible(40000, 28)}, {1, Compressible(25536, 29)}, {1, Repeated(1, 'z')}},
                   {TBytes{}, TBytes{}, TBytes{}, Incompressible(2, 30)})
             .End();
         return C;
     }},
    {"SmallerBlocksAfterLargerOnesReuseTheBuffers",
     [] {
         std::vector<TRow> Many;
         std::vector<TGap> ManyGaps{TBytes{}};
         for (uint32_t I = 0; I < 40; ++I) {
             // The forty rows total 2780 bytes (40 * 50 plus 0 + 1 + ... + 39) after a block of
             // 500000. The data shrinks while the row count grows from 2 to 40, then falls to 1 in
             // the last stream block, so sizes or bytes left over from an earlier block would show
             // in the output.
             Many.push_back({2, Compressible(50 + I, 100 + I)});
             ManyGaps.push_back(Incompressible(1, 200 + I));
         }
         TContainerBuilder C;
         C.Streams({{1, Compressible(300000, 31)}, {2, Compressible(200000, 32)}}, {TBytes{}, TBytes{}, TBytes{}})
             .Streams(Many, ManyGaps)
             .Raw(Incompressible(17, 33))
             .Streams({{2, Compressible(100, 34)}}, {Incompressible(2, 35), Incompressible(1, 36)})
             .End();
         return C;
     }},
    // Each of these is longer compressed than decoded, so its result cannot
    // stand in its own slot.
    {"StreamsLongerThanTheirSlot",
     [] {
         TContainerBuilder C;
         // Random bytes grow because LZ4 stores them as literals with length bytes: 3000 bytes
         // without a match take 1 token, 12 length bytes and the 3000 literals, 3013 in all.
         // Compressible rows stand between them, so a result that ran past its slot would damage
         // the input of a neighbour. The fourth row ends in a sub-block of just 10 bytes.
         C.Streams({{1, Incompressible(5000, 37)},
                    {2, Compressible(3000, 38)},
                    {2, Incompressible(3000, 39)},
                    {1, Incompressible(0x30000 + 10, 40)},
                    {1, Compressible(2000, 41)}},
                   {Incompressible(4, 42), TBytes{}, Incompressible(1, 43), TBytes{}, TBytes{}, Incompressible(6, 44)})
             .End();
         return C;
     }},
    // The first block, so the block buffer has never held anything.
    {"ABlockOfOnlyEmptyStreams",
     [] {
         TContainerBuilder C;
         // The sizes add up to 0, so the block has rows and gaps but no data bytes. The rows must
         // still be completed, or a writer waiting for them would never get past gap 0.
         C.Streams({{2, TBytes{}}, {1, TBytes{}}, {0, TBytes{}}}, {Incompressible(2, 48), TBytes{}, TBytes{}, TBytes{}})
             .End();
         return C;
     }},
    {"AMarkedContainerOfNothingElseStandsForNothing", [] { return TContainerBuilder().Marker().End(); }},
    {"AMarkerStandsForNothingBeforeTheBlocks",
     [] {
         TContainerBuilder C;
         // The expected output begins with the nine raw bytes. The marker has to come first: the
         // refusal cases below show the same bytes rejected behind another block.
         C.Marker()
             .Raw(Incompressible(9, 140))
             .Streams({{1, Compressible(3000, 141)}, {2, Compressible(2000, 142)}},
                      {Incompressible(2, 143), TBytes{}, Incompressible(5, 144)})
             .End();
         return C;
     }},
    // The marker's row with a total that agrees with it: an ordinary block.
    {"AFirstBlockOfOneEmptyRowOfTheMarkersType",
     [] {
         TContainerBuilder C;
         // The row type 0x5A is 90, the one the marker uses. Type and size alone therefore don't
         // make a marker; the total decides, and here it is 0, the true sum.
         C.Streams({{0x5A, TBytes{}}}, {Incompressible(3, 145), Incompressible(4, 146)}).End();
         return C;
     }},
    {"EmptyStreams",
     [] {
         TContainerBuilder C;
         // Empty rows stand before, beside and after a filled one, so rows with the same start in
         // the data area must not be confused with each other.
         C.Streams({{1, TBytes{}}, {2, TBytes{}}, {2, Compressible(300, 45)}, {1, TBytes{}}},
                   {Incompressible(2, 46), TBytes{}, Incompressible(3, 47), TBytes{}, TBytes{}})
             .End();
         return C;
     }},
};

// GoogleTest finds this through the argument's type and prints the case's name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const TValidCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderValid : public ::testing::TestWithParam<TValidCase> {};

TEST_P(DecoderValid, WritesExactlyTheBytesTheContainerStandsFor) {
    // The container is built once and decoded afresh for each count. The fatal assertion inside
    // the helper leaves only the helper, so the first count that fails ends the comparison.
    ExpectExactOutput(GetParam().Build(), ProcessorCounts);
}

// The case names become parts of the test names, so within a table they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, DecoderValid, ::testing::ValuesIn(ValidCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------- malformed headers

// Headers the pipeline could not finish.  Each ends right after its total:
// a decoder that started the block's tasks would fail reading the data area
// (or wait for it) instead of refusing the header.
struct TMalformedCase {
    const char* Name;
    std::vector<int32_t> Sizes;
    // Written as given and never computed from Sizes, which is what lets a case disagree with its
    // own rows.
    int64_t Total;
};

// Each case isolates one check. In NegativeSize, 10 - 1 + 11 is the stated 20, so only a look at
// each size can refuse it. Two sizes of 0x40000000 do add up to 2^31, one more than a 32-bit
// length can hold. INT_MAX + INT_MAX + 2 is 2^32, whose low 32 bits are 0 like the total, so the
// sum has to be kept in 64 bits.
const TMalformedCase MalformedCases[] = {
    {"NegativeSize", {10, -1, 11}, 20},
    {"TotalAboveTheSum", {10, 10}, 21},
    {"TotalBelowTheSum", {10, 10}, 19},
    {"NegativeTotal", {0}, -1},
    {"TotalOfTwoToThe31", {0x40000000, 0x40000000}, int64_t{1} << 31},
    {"SumThatWrapsTo32BitsOfTheTotal", {INT_MAX, INT_MAX, 2}, 0},
};

void PrintTo(const TMalformedCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderMalformed : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(DecoderMalformed, IsRefusedBeforeAnyTaskStarts) {
    const TMalformedCase& Case = GetParam();
    TContainerBuilder Container;
    // The block is written field by field because Streams would produce a consistent one: the row
    // count, then a type byte and a 32-bit size for each row, then the 64-bit total. None of this
    // adds to Expected(), which stays at the six raw bytes.
    Container.Raw(Incompressible(6, 50)).Int32(static_cast<int32_t>(Case.Sizes.size()));
    for (int32_t Size : Case.Sizes) Container.Byte(2).Int32(Size);
    Container.Int64(Case.Total);
    for (int32_t Processors : {1, 4}) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
        // The error's type is the proof of the order: a decoder that went for the data area first
        // would meet the end of the input and report EReadError instead.
        EXPECT_TRUE(FailedWith<EFormatError>(Outcome));
        EXPECT_TRUE(Outcome.Out == Container.Expected()) << "the raw block before it stays written";
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, DecoderMalformed, ::testing::ValuesIn(MalformedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------------------ markers

struct TMarkerRefusalCase {
    const char* Name;
    // The container, and beside it what stands before the refused block.
    std::function<std::pair<TContainerBuilder, TContainerBuilder>()> Build;
    // Compared in full, so a changed wording in the decoder has to be changed here too.
    const char* Message;
};

// A marker counts as one only at the very front. Later its bytes are taken for an ordinary stream
// block, whose total then disagrees with the size 0 of its row.
const char* const MarkerAfterTheFirstBlock = "Malformed stream block: total 22565466 but the stream sizes add up to 0";

// Versions 1 and 2 are in use, so 0 and 3 are the nearest values outside them and 255 is the
// largest a byte can hold.
const TMarkerRefusalCase MarkerRefusalCases[] = {
    {"Version0", [] { return std::pair(TContainerBuilder().Marker(0).End(), TContainerBuilder()); },
     "Unsupported container extension version 0"},
    {"Version3",
     [] { return std::pair(TContainerBuilder().Marker(3).Raw(Incompressible(5, 150)).End(), TContainerBuilder()); },
     "Unsupported container extension version 3"},
    {"Version255", [] { return std::pair(TContainerBuilder().Marker(255).End(), TContainerBuilder()); },
     "Unsupported container extension version 255"},
    {"AfterARawBlock",
     [] {
         TContainerBuilder Before;
         Before.Raw(Incompressible(7, 151));
         // The copy is taken before the marker is added, so Before keeps exactly the output that
         // must be written ahead of the refusal.
         TContainerBuilder C = Before;
         C.Marker().End();
         return std::pair(C, Before);
     },
     MarkerAfterTheFirstBlock},
    {"AfterAStreamBlock",
     [] {
         TContainerBuilder Before;
         // The refused block follows rows that workers may still be compressing; their output has
         // to be written in full before the error ends the run.
         Before.Streams({{2, Compressible(900, 152)}}, {Incompressible(1, 153), TBytes{}});
         TContainerBuilder C = Before;
         C.Marker().End();
         return std::pair(C, Before);
     },
     MarkerAfterTheFirstBlock},
    // Behind a marker its row's type is read first, and it names no setting.
    {"AfterAMarker", [] { return std::pair(TContainerBuilder().Marker().Marker().End(), TContainerBuilder()); },
     "Malformed stream block: stream 0 has the unknown type 90"},
};

void PrintTo(const TMarkerRefusalCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderMarkerRefused : public ::testing::TestWithParam<TMarkerRefusalCase> {};

TEST_P(DecoderMarkerRefused, WithOneMessageAfterWhatStandsBeforeIt) {
    const auto [Container, Before] = GetParam().Build();
    for (int32_t Processors : {1, 4}) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
        // Fatal, because MessageOf rethrows the failure and there must be one to rethrow.
        ASSERT_TRUE(FailedWith<EFormatError>(Outcome));
        EXPECT_EQ(MessageOf(Outcome), GetParam().Message);
        EXPECT_TRUE(Outcome.Out == Before.Expected());
    }
}

INSTANTIATE_TEST_SUITE_P(Markers, DecoderMarkerRefused, ::testing::ValuesIn(MarkerRefusalCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DecoderMarker, CutShortIsAReadErrorWithNothingWritten) {
    const TBytes Whole = TContainerBuilder().Marker().Bytes();
    // Starts at 1, since empty input has its own test, and includes the full length: a complete
    // marker without an end count behind it is cut short too.
    for (size_t Cut = 1; Cut <= Whole.size(); ++Cut) {
        SCOPED_TRACE("cut at " + std::to_string(Cut));
        const TOutcome Outcome = DecodeBytes(TBytes(Whole.begin(), Whole.begin() + static_cast<long>(Cut)), 4);
        EXPECT_TRUE(FailedWith<EReadError>(Outcome));
        EXPECT_TRUE(Outcome.Out.empty());
    }
}

// ------------------------------------------------------------ short containers

TEST(DecoderShortInput, EmptyInputIsAReadError) {
    // No bytes at all differ from a container of nothing, which still needs its end count.
    for (int32_t Processors : {1, 4}) {
        const TOutcome Outcome = DecodeBytes({}, Processors);
        EXPECT_TRUE(FailedWith<EReadError>(Outcome));
        EXPECT_TRUE(Outcome.Out.empty());
    }
}

// Cut inside a count, a raw block, a row, a total, a data area, a gap record
// and a gap's bytes, and just before the end marker: always the read error,
// and what was written is the front of the true output.
TEST(DecoderShortInput, EveryCutIsAReadErrorAfterAPrefixOfTheOutput) {
    TContainerBuilder Container;
    // Kept to a few hundred bytes at most, because each position in the container costs two
    // complete decodes.
    Container.Raw(Incompressible(10, 51))
        .Streams({{2, Compressible(90, 52)}, {1, Compressible(60, 53)}},
                 {Incompressible(5, 54), Incompressible(3, 55), Incompressible(4, 56)})
        .Streams({{1, Incompressible(20, 57)}}, {TBytes{}, Incompressible(2, 58)})
        .End();
    const TBytes& Whole = Container.Bytes();
    for (int32_t Processors : {1, 4}) {
        // Stops before the full length, which would decode without an error.
        for (size_t Cut = 0; Cut < Whole.size(); ++Cut) {
            SCOPED_TRACE("processors " + std::to_string(Processors) + ", cut at " + std::to_string(Cut));
            const TOutcome Outcome =
                DecodeBytes(TBytes(Whole.begin(), Whole.begin() + static_cast<long>(Cut)), Processors);
            // Fatal, so that a broken decoder reports its first bad cut and not one for each
            // remaining position.
            ASSERT_TRUE(FailedWith<EReadError>(Outcome));
            // Only a prefix is required, as the amount written before the error depends on where
            // the cut falls and how far the writer had got.
            ASSERT_TRUE(IsPrefix(Outcome.Out, Container.Expected()));
        }
    }
}

// A count near 2^31 with a few rows behind it: the table grows only as rows
// arrive, so this ends with the read error, not with a huge allocation.
TEST(DecoderShortInput, HostileRowCountEndsWithAReadError) {
    TContainerBuilder Container;
    Container.Int32(INT_MAX);
    // Three rows of 5 bytes each, a type and a size, so the input ends 19 bytes in, while the
    // count promises 2147483647 rows.
    for (int I = 0; I < 3; ++I) Container.Byte(2).Int32(100);
    for (int32_t Processors : {1, 4}) {
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
        EXPECT_TRUE(FailedWith<EReadError>(Outcome));
        EXPECT_TRUE(Outcome.Out.empty());
    }
}

// ------------------------------------------------------------- failing output

TEST(DecoderFailingOutput, EndsWithAWriteErrorAfterWhatTheOutputTook) {
    std::vector<TRow> Rows;
    std::vector<TGap> Gaps{Incompressible(30, 60)};
    for (uint32_t I = 0; I < 12; ++I) {
        // Rows of 4000 to 5100 bytes, alternating between types 1 and 2, so the output can fail
        // while other rows are still in work.
        Rows.push_back({static_cast<uint8_t>(1 + I % 2), Compressible(4000 + 100 * I, 61 + I)});
        Gaps.push_back(Incompressible(10, 80 + I));
    }
    TContainerBuilder Container;
    Container.Raw(Incompressible(20, 59)).Streams(Rows, Gaps).End();
    const auto Size = static_cast<int64_t>(Container.Expected().size());
    // In the raw block (main thread), in gap 0, in a stream, in the last gap.
    for (int64_t Limit : {int64_t{0}, int64_t{35}, Size / 2, Size - 3}) {
        // The limit 35 takes the 20 raw bytes and 15 of the 30 in gap 0; Size - 3 stops 7 bytes
        // into the last gap of 10.
        for (int32_t Processors : {1, 4}) {
            SCOPED_TRACE("limit " + std::to_string(Limit) + ", processors " + std::to_string(Processors));
            // Made anew for each run, because the limit counts what the stream already holds.
            TLimitedOutput Output(Limit);
            const TOutcome Outcome = DecodeInto(Container.Bytes(), Processors, Output);
            EXPECT_TRUE(FailedWith<EWriteError>(Outcome));
            // The write that meets the limit is taken in part, so the output holds exactly Limit
            // bytes, and nothing may be added after the failure.
            EXPECT_TRUE(Outcome.Out == TBytes(Container.Expected().begin(), Container.Expected().begin() + Limit));
        }
    }
}

// ------------------------------------------------------- failed recompression

// Without the library every recompression fails.  The rows' bytes must not be
// replaced by whatever the buffers held: the output stops before the first
// stream and the decoder reports the failure.
class DecoderWithoutLz4 : public ::testing::Test {
protected:
    // The builder compresses its expected output through liblz4 directly and not through this
    // binding, so the tests can still build stream blocks after the release.
    void SetUp() override { ReleaseLz4(); }
    // The binding is shared by the whole process. GoogleTest runs this even after a fatal
    // assertion, so later tests find the library loaded again.
    void TearDown() override { LoadLz4(ExecutableDirectory() + Lz4LibraryName); }
};

TEST_F(DecoderWithoutLz4, AFailedStreamIsNeverWrittenAndEndsTheRun) {
    const TBytes Before = Incompressible(8, 90);
    const TBytes Gap0 = Incompressible(5, 91);
    TContainerBuilder Container;
    Container.Raw(Before)
        .Streams({{2, Compressible(3000, 92)}, {1, Compressible(2000, 93)}},
                 {Gap0, Incompressible(3, 94), Incompressible(2, 95)})
        .End();
    for (int32_t Processors : ProcessorCounts) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
        EXPECT_TRUE(FailedWith<ELz4Missing>(Outcome));
        // Gap 0 stands before the first row and depends on no compression, so 8 + 5 bytes are
        // written and the run stops there.
        EXPECT_TRUE(Outcome.Out == Concat({Before, Gap0}));
    }
}

TEST_F(DecoderWithoutLz4, RawBlocksNeedNoLibrary) {
    TContainerBuilder Container;
    Container.Raw(Incompressible(300, 96)).Raw({}).End();
    // Four processors, so that setting up a run with workers is also shown not to need the
    // library.
    const TOutcome Outcome = DecodeBytes(Container.Bytes(), 4);
    ASSERT_FALSE(Outcome.Failure);
    EXPECT_TRUE(Outcome.Out == Container.Expected());
}

// ----------------------------------------------------------------- round trips

// Inputs with database streams in them, through the real encoder and back.
struct TRoundTripCase {
    const char* Name;
    // Builds the input and the streams its database describes.
    std::function<void(fixture::TInputBuilder&, std::vector<fixture::TStreamBuilder>&)> Build;
    // Rows of the container's first block: the encoder kept those chunks,
    // so the round trip goes through the pipeline (0: raw blocks only).
    int32_t FirstRows;
};

void PrintTo(const TRoundTripCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Raw input ahead of the first kept chunk becomes gap 0 of the stream block and not a block of its
// own, which is why cases that open with raw bytes still expect rows in the first block.
const TRoundTripCase RoundTripCases[] = {
    {"EmptyInput", [](auto&, auto&) {}, 0},
    {"NoStreams", [](auto& Input, auto&) { Input.AddRaw(Incompressible(3000, 110)); }, 0},
    {"PlainAndSubBlockChunksAmongRawBytes",
     [](auto& Input, auto& Streams) {
         auto& Stream = Streams.emplace_back(111);
         Stream.AddPlainChunk(Compressible(5000, 112))
             .AddRaw(Incompressible(40, 113))
             .AddSubBlockChunk(Compressible(0x30001, 114))
             .AddPlainChunk(Compressible(900, 115));
         Input.AddRaw(Incompressible(100, 116)).AddStream(Stream).AddRaw(Repeated(30, 'B'));
     },
     3},
    {"SeveralStreamsWithManySmallChunks",
     [](auto& Input, auto& Streams) {
         auto& First = Streams.emplace_back(117);
         auto& Second = Streams.emplace_back(118);
         for (uint32_t I = 0; I < 30; ++I) {
             First.AddPlainChunk(Compressible(300 + 37 * I, 120 + I));
             Second.AddSubBlockChunk(Compressible(200 + 11 * I, 160 + I)).AddRaw(Incompressible(I % 4, 200 + I));
         }
         // The input holds the streams in the reverse of their order in the database. The 30
         // chunks of each make the 60 rows.
         Input.AddStream(Second).AddRaw(Incompressible(7, 119)).AddStream(First);
     },
     60},
    // A sub-block chunk of random bytes is longer than its plain bytes; the
    // encoder keeps it all the same.
    {"SubBlockChunkLongerThanItsPlainBytes",
     [](auto& Input, auto& Streams) {
         auto& Stream = Streams.emplace_back(121);
         Stream.AddSubBlockChunk(Incompressible(70000, 122)).AddPlainChunk(Compressible(4000, 123));
         Input.AddRaw(Incompressible(9, 124)).AddStream(Stream);
     },
     2},
    // Chunks made at another level do not come back from level 12 and stay raw.
    {"ChunkOfAnotherLevelBesideKeptOnes",
     [](auto& Input, auto& Streams) {
         auto& Stream = Streams.emplace_back(125);
         // The first chunk is made at level 3 and the second at the default, so just one of the
         // two becomes a row.
         Stream.AddPlainChunk(Compressible(6000, 126), 3).AddPlainChunk(Compressible(6000, 127));
         Input.AddStream(Stream).AddRaw(Incompressible(12, 128));
     },
     1},
    {"StreamCutShortByTheEndOfTheInput",
     [](auto& Input, auto& Streams) {
         auto& Stream = Streams.emplace_back(129);
         Stream.AddPlainChunk(Compressible(3000, 130)).AddPlainChunk(Compressible(3000, 131));
         // The missing ten bytes belong to the second chunk, so only the first can be kept; what
         // is left of the second has to come back as raw bytes.
         Input.AddRaw(Incompressible(5, 132)).AddStreamPrefix(Stream, Stream.Bytes().size() - 10);
     },
     1},
};

class DecoderRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(DecoderRoundTrip, GivesBackTheEncodersInput) {
    fixture::TInputBuilder Builder;
    std::vector<fixture::TStreamBuilder> Streams;
    // The cases hold references from emplace_back while adding further streams. Without the
    // reserved room a second one could move the first and leave its reference dangling; a case
    // with more than four streams needs a larger number here.
    Streams.reserve(4);
    GetParam().Build(Builder, Streams);
    fixture::TTempDirectory Database;
    fixture::TStreamList List(Streams.begin(), Streams.end());
    // Has to come before Encode, which looks the streams up in this directory.
    fixture::WriteDatabase(Database.Path(), List);

    const TBytes& Original = Builder.Bytes();
    TMemoryStream Input;
    if (!Original.empty()) Input.WriteBuffer(Original.data(), static_cast<int32_t>(Original.size()));
    // Writing left the position at the end, where the encoder would find nothing to read.
    Input.SetPosition(0);
    TMemoryStream Container;
    Encode(Input, Container, 2, Database.Path());
    const TBytes Encoded(Container.Memory(), Container.Memory() + Container.Length());
    // Fatal, because the copy below reads four bytes. Even empty input must produce that much, its
    // end count.
    ASSERT_GE(Encoded.size(), 4u);
    int32_t FirstCount = 0;
    std::memcpy(&FirstCount, Encoded.data(), sizeof FirstCount);
    // A negative count is the end of an empty container and 0 opens a raw block; both count as no
    // rows. Without this check, an encoder that kept no chunks would still pass the round trip on
    // raw blocks alone.
    EXPECT_EQ(std::max(FirstCount, 0), GetParam().FirstRows);

    for (int32_t Processors : ProcessorCounts) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Encoded, Processors);
        ASSERT_FALSE(Outcome.Failure);
        EXPECT_TRUE(Outcome.Out == Original) << "decoded " << Outcome.Out.size() << " of " << Original.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecoderRoundTrip, ::testing::ValuesIn(RoundTripCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
