// The real executable on real bytes: command line, exit statuses, the raw
// container, round trips through files and through pipes that deliver small
// pieces, and failures at both ends of the pipeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ContainerBuilder.h"
#include "support/Fixture.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

using fixture::Little32;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

// 64 MiB, the largest raw block the encoder is expected to write. The expected containers are
// compared byte for byte, so this must equal the step the executable uses.
constexpr size_t Step = 0x4000000;
// Read as a little-endian 32-bit count this is -1; a negative count stands where the next block
// would begin and ends the container.
const std::string EndMarkerBytes("\xFF\xFF\xFF\xFF", 4);

std::string Pattern(size_t Length) { return fixture::Text(fixture::Incompressible(Length, 0x12345678)); }

// Raw container of input that holds no stream: one raw block per step.
std::string RawContainer(const std::string& Input) {
    // Each block is a stream count of zero, a 32-bit length and the bytes. Step + 5 bytes give two
    // blocks, of 0x4000000 and 5. Empty input gives no block, just the end marker, and a length of
    // exactly 2 * Step gives two blocks with no empty third.
    std::string Out;
    for (size_t At = 0; At < Input.size() || (At == 0 && !Input.empty()); At += Step) {
        const size_t Length = std::min(Step, Input.size() - At);
        Out += Little32(0) + Little32(static_cast<uint32_t>(Length)) + Input.substr(At, Length);
    }
    return Out + EndMarkerBytes;
}

// GoogleTest builds a new fixture object for each test, so the runs within one test share a
// sandbox and its database, and separate tests do not share the object.
class EndToEnd : public ::testing::Test {
protected:
    TSandbox Box;
};

TEST_F(EndToEnd, CommandLinesWithoutAModeDoNothing) {
    // Covers no argument, an unknown letter, capitals, an empty word, and two arguments even where
    // the first alone would be a valid mode.
    const std::vector<std::vector<std::string>> Lines = {{}, {"x"}, {"E"}, {"D"}, {""}, {"e", "f"}, {"d", "d"}};
    for (const auto& Line : Lines) {
        const TRunResult Run = Box.Run(Line, "some input");
        EXPECT_EQ(Run.Status, 0) << testing::PrintToString(Line);
        EXPECT_EQ(Run.Out, "");
        EXPECT_EQ(Run.Err, "");
    }
}

TEST_F(EndToEnd, ModeIsTheFirstLetterOfTheArgument) {
    for (const char* Word : {"e", "encode", "ex"}) {
        const TRunResult Run = Box.Run({Word}, "");
        EXPECT_EQ(Run.Status, 0) << Word;
        EXPECT_EQ(Run.Out, EndMarkerBytes) << Word;
    }
    for (const char* Word : {"d", "decode", "dx"}) {
        // The end marker alone is a complete container of nothing. Input of no bytes at all is an
        // error instead, as BadContainersEndWithStatus217AndOneLine checks.
        const TRunResult Run = Box.Run({Word}, EndMarkerBytes);
        EXPECT_EQ(Run.Status, 0) << Word;
        EXPECT_EQ(Run.Out, "") << Word;
        EXPECT_EQ(Run.Err, "");
    }
}

TEST_F(EndToEnd, RawContainersAreByteExact) {
    const std::string Ten = "0123456789";
    EXPECT_EQ(Box.Run({"e"}, Ten).Out, Little32(0) + Little32(10) + Ten + EndMarkerBytes);
    const std::string Big = Pattern(Step + 5);
    const TRunResult Run = Box.Run({"e"}, Big);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    // Spelled out by hand, so this check does not lean on the loop in RawContainer. Comparing
    // inside EXPECT_TRUE keeps a failure from printing 64 MiB strings.
    EXPECT_TRUE(Run.Out == Little32(0) + Little32(0x4000000) + Big.substr(0, Step) + Little32(0) + Little32(5) +
                               Big.substr(Step) + EndMarkerBytes);
}

TEST_F(EndToEnd, RoundTripsAcrossStepBoundariesThroughFilesAndPipes) {
    // The lengths sit on and beside the block limits: 2 * Step must not add an empty block, and 2
    // * Step + 1 must add a third block of one byte.
    for (size_t Length : {size_t{0}, size_t{1}, Step - 1, Step, 2 * Step, 2 * Step + 1}) {
        SCOPED_TRACE("length " + std::to_string(Length));
        const std::string Input = Pattern(Length);
        const std::string InputFile = Box.Dir() + "/input";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the executable opens it.
        std::ofstream(InputFile, std::ios::binary).write(Input.data(), static_cast<std::streamsize>(Length));
        TRunOptions FromFile;
        FromFile.InputFile = InputFile;
        const TRunResult Encoded = Box.Run({"e"}, "", FromFile);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        EXPECT_TRUE(Encoded.Out == RawContainer(Input));
        TRunOptions Trickle;
        // Short inputs arrive byte by byte. 65521 is odd and Step is a power of two, so for long
        // inputs the pieces do not line up with the step boundary and one piece straddles it.
        Trickle.InputPiece = Length < 4096 ? 1 : 65521;
        const TRunResult Piped = Box.Run({"e"}, Input, Trickle);
        ASSERT_EQ(Piped.Status, 0) << Piped.Err;
        EXPECT_TRUE(Piped.Out == Encoded.Out) << "pipe and file give different containers";
        const TRunResult Decoded = Box.Run({"d"}, Encoded.Out, Trickle);
        ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
        EXPECT_TRUE(Decoded.Out == Input);
        std::filesystem::remove(InputFile);
    }
}

TEST_F(EndToEnd, BadContainersEndWithStatus217AndOneLine) {
    // 24 bytes: count 4, length 4, text 12, end marker 4. The cut at 2 falls inside the count, the
    // cut at 12 leaves four of the twelve text bytes, and dropping the last 4 leaves a whole block
    // with no end.
    const std::string Good = RawContainer("hello, world");
    struct Case {
        const char* Name;
        std::string Container;
        std::string Written;
    };
    const std::vector<Case> Cases = {
        {"empty input", "", ""},
        {"cut inside the count", Good.substr(0, 2), ""},
        {"cut inside the raw bytes", Good.substr(0, 12), ""},
        {"no end marker", Good.substr(0, Good.size() - 4), "hello, world"},
    };
    for (const Case& C : Cases) {
        const TRunResult Run = Box.Run({"d"}, C.Container);
        EXPECT_EQ(Run.Status, 217) << C.Name;
        EXPECT_EQ(Run.Err, "zeridez: Stream read error\n") << C.Name;
        // True only if the output is a prefix of Written. Where Written is empty, nothing may have
        // been output; without the end marker, any leading part of the text is accepted.
        EXPECT_TRUE(C.Written.rfind(Run.Out, 0) == 0) << C.Name << ": output is not a prefix";
    }
}

// The extension marker stands for nothing when first; a version this
// decoder does not know is refused before anything is written.
TEST_F(EndToEnd, AMarkedContainerDecodesAndAnUnknownVersionIsRefused) {
    // Shaped like a stream block with one row of type 0x5A and size 0, with "ZRX", the version and
    // four zero bytes where the 64-bit total would be. The sum starts from a std::string, so
    // Version is appended as a character.
    const auto Marker = [](char Version) {
        return Little32(1) + std::string("\x5A", 1) + Little32(0) + "ZRX" + Version + std::string(4, '\0');
    };
    const std::string Body = RawContainer("hello, world");
    const TRunResult Marked = Box.Run({"d"}, Marker('\1') + Body);
    EXPECT_EQ(Marked.Status, 0) << Marked.Err;
    EXPECT_EQ(Marked.Out, "hello, world");
    EXPECT_EQ(Marked.Err, "");
    const TRunResult Empty = Box.Run({"d"}, Marker('\1') + EndMarkerBytes);
    EXPECT_EQ(Empty.Status, 0) << Empty.Err;
    EXPECT_EQ(Empty.Out, "");
    // The body behind the marker is valid, so the empty output shows that the version is checked
    // before any block is decoded.
    const TRunResult Newer = Box.Run({"d"}, Marker('\3') + Body);
    EXPECT_EQ(Newer.Status, 217);
    EXPECT_EQ(Newer.Err, "zeridez: Unsupported container extension version 3\n");
    EXPECT_EQ(Newer.Out, "");
}

// Rows of other settings behind the marker, a linked one first in its block;
// a row of a type that names no setting ends the run before its block.
TEST_F(EndToEnd, MarkedRowsOfOtherSettingsDecodeAndAnUnknownTypeIsRefused) {
    using namespace fixture;
    const TBytes Words = Compressible(200000, 31);
    const TBytes First(Words.begin(), Words.begin() + 120000), Second(Words.begin() + 120000, Words.end());
    // The last 64 KiB of First, as far back as an LZ4 match can reach. Second continues the same
    // text, and its row opens a later stream block, so its history has to survive the end of one
    // block and the raw block between.
    const TBytes Window(First.end() - 0x10000, First.end());
    TContainerBuilder Good;
    // Streams takes one more gap than rows: gap 0 goes before the first row, and each other gap
    // follows its row.
    Good.Marker()
        .Streams(
            {{0xC1, Compressible(9000, 32), FastBlock(Compressible(9000, 32), 2)}, {0x29, First, PlainBlock(First, 9)}},
            {Incompressible(5, 33), TBytes{}, Incompressible(2, 34)})
        .Raw(Incompressible(40, 35))
        .Streams({{0x89, Second, LinkedBlock(Window, Second, 9, false)}}, {TBytes{}, Incompressible(3, 36)});
    // Copied before End, so both containers begin with the same blocks and Good's expected output
    // also serves as the limit for Bad.
    TContainerBuilder Bad = Good;
    Good.End();
    // 0x2D is the 45 in the message, and rows count from 0 there. Row 0 is valid, yet neither it
    // nor the four bytes of gap 0 may be written, as the whole head is checked first.
    Bad.Streams({{0x29, First, PlainBlock(First, 9)}, {0x2D, Second}}, {Incompressible(4, 37), TBytes{}, TBytes{}})
        .End();
    TRunOptions One;
    One.OneProcessor = true;
    for (const TRunOptions& Options : {TRunOptions{}, One}) {
        const TRunResult Decoded = Box.Run({"d"}, Text(Good.Bytes()), Options);
        EXPECT_EQ(Decoded.Status, 0) << Decoded.Err;
        EXPECT_TRUE(Decoded.Out == Text(Good.Expected()));
        const TRunResult Refused = Box.Run({"d"}, Text(Bad.Bytes()), Options);
        EXPECT_EQ(Refused.Status, 217);
        EXPECT_EQ(Refused.Err, "zeridez: Malformed stream block: stream 1 has the unknown type 45\n");
        EXPECT_TRUE(Refused.Out == Text(Good.Expected())) << "the refused block's gap 0 was written";
    }
}

TEST_F(EndToEnd, AnyNegativeCountEndsTheContainer) {
    // The count -2 ends the container just as -1 does, and the bytes after it are ignored without
    // an error.
    const TRunResult Run =
        Box.Run({"d"}, Little32(0) + Little32(2) + "ok" + Little32(static_cast<uint32_t>(-2)) + "junk");
    EXPECT_EQ(Run.Status, 0);
    EXPECT_EQ(Run.Out, "ok");
}

TEST_F(EndToEnd, WritingIntoAClosedPipeFailsWithAWriteError) {
    TRunOptions Head;
    // More than 64 MiB of output cannot fit into a pipe's buffer, so the encoder is still writing
    // when the reader goes away. It must report the failed write itself; death by SIGPIPE would
    // give neither this status nor this line.
    Head.StdoutLimit = 10;
    const TRunResult Run = Box.Run({"e"}, Pattern(Step + 100), Head);
    EXPECT_EQ(Run.Status, 217);
    EXPECT_EQ(Run.Err, "zeridez: Stream write error\n");
}

TEST_F(EndToEnd, StreamsRoundTripOnOneProcessorAndOnAll) {
    using namespace fixture;
    TStreamBuilder Text(11), Mixed(12);
    // Sub-blocks hold 0x30000 plain bytes, so this chunk has two full ones and a last one of 5
    // bytes.
    Text.AddSubBlockChunk(Compressible(0x30000 * 2 + 5, 1))
        .AddRaw(Incompressible(10, 2))
        .AddPlainChunk(Compressible(70000, 3));
    Mixed.AddPlainChunk(Compressible(5000, 4), 9)
        .AddSubBlockChunk(Incompressible(5000, 5))
        .AddPlainChunk(Repeated(9000, 'r'));
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(3000, 6))
        .AddStream(Text)
        .AddRaw(Compressible(500, 7))
        .AddStream(Mixed)
        .AddStream(Text);
    // Must come before the first encoding run. Text is listed once although it occurs twice in the
    // input.
    WriteDatabase(Box.DatabaseDir(), {Text, Mixed});
    // Text names a stream builder here and hides fixture::Text, hence the iterators.
    const std::string Input(Builder.Bytes().begin(), Builder.Bytes().end());
    TRunOptions One;
    One.OneProcessor = true;
    const TRunResult All = Box.Run({"e"}, Input);
    const TRunResult Single = Box.Run({"e"}, Input, One);
    ASSERT_EQ(All.Status, 0) << All.Err;
    ASSERT_EQ(Single.Status, 0) << Single.Err;
    EXPECT_TRUE(All.Out == Single.Out) << "the container depends on the processor count";
    // Kept streams are stored as plain data, so the container may outgrow the input; this bounds
    // by how much.
    EXPECT_LT(All.Out.size(), Input.size() * 2);
    // Without this, an encoder that passed everything through raw would satisfy the other checks
    // too.
    EXPECT_NE(All.Out, RawContainer(Input)) << "no stream was kept";
    for (const TRunOptions& Options : {TRunOptions{}, One}) {
        const TRunResult Decoded = Box.Run({"d"}, All.Out, Options);
        ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
        EXPECT_TRUE(Decoded.Out == Input);
    }
}

// Does not use the EndToEnd fixture, whose sandbox is default-constructed; this one needs the
// false argument.
TEST(EndToEndWithoutLibrary, PassesEverythingThroughAndBack) {
    for (bool Garbage : {false, true}) {
        TSandbox Box(false);
        // The first pass has no library file, the second one that cannot be loaded; both must
        // encode without failing.
        if (Garbage) std::ofstream(Box.Dir() + "/liblz4.so.1") << "not a library";
        const std::string Input = Pattern(70000);
        const TRunResult Encoded = Box.Run({"e"}, Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        EXPECT_TRUE(Encoded.Out == RawContainer(Input));
        const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
        EXPECT_EQ(Decoded.Status, 0);
        EXPECT_TRUE(Decoded.Out == Input);
    }
}

}  // namespace
}  // namespace zeridez
