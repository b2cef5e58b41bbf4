// Faults from outside: no or a broken LZ4 library, an output that is full, an
// input that cannot be read, database files that cannot be read, memory that
// runs out.  Each ends with the specified result or with status 217 and one
// line, never a crash, a hang or wrong output reported as success.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/Fixture.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

using namespace fixture;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

// An input with one kept stream, and the sandbox's database describing it;
// Tail raw bytes follow the stream.
struct TStreamInput {
    explicit TStreamInput(const TSandbox& Box, size_t Tail = 77) : Stream(5) {
        Stream.AddPlainChunk(Compressible(20000, 1))
            .AddRaw(Incompressible(33, 2))
            .AddSubBlockChunk(Compressible(9000, 3));
        TInputBuilder Builder;
        Builder.AddRaw(Compressible(1000, 4)).AddStream(Stream).AddRaw(Repeated(Tail, 'x'));
        Input = Text(Builder.Bytes());
        WriteDatabase(Box.DatabaseDir(), {Stream});
    }
    TStreamBuilder Stream;
    std::string Input;
};

std::string RawContainer(const std::string& Input) {
    return Little32(0) + Little32(static_cast<uint32_t>(Input.size())) + Input + Little32(0xFFFFFFFF);
}

TEST(Faults, WithoutAWorkingLibraryStreamsPassThroughRaw) {
    {
        TSandbox Box;
        const TStreamInput Data(Box);
        const TRunResult Encoded = Box.Run({"e"}, Data.Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        ASSERT_NE(Encoded.Out, RawContainer(Data.Input)) << "the stream is not kept even with the library";
    }
    for (bool Garbage : {false, true}) {
        TSandbox Box(false);
        if (Garbage)
            std::ofstream(Box.Dir() + "/liblz4.so.1") << "\x7f"
                                                         "ELF but not really";
        const TStreamInput Data(Box);
        const TRunResult Encoded = Box.Run({"e"}, Data.Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        EXPECT_TRUE(Encoded.Out == RawContainer(Data.Input)) << (Garbage ? "garbage" : "missing") << " library";
        EXPECT_EQ(Encoded.Err, "");
        const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
        EXPECT_EQ(Decoded.Status, 0);
        EXPECT_TRUE(Decoded.Out == Data.Input);
    }
}

TEST(Faults, DecodingAStreamBlockWithoutTheLibraryFails) {
    TSandbox With;
    const TStreamInput Data(With);
    const TRunResult Encoded = With.Run({"e"}, Data.Input);
    ASSERT_EQ(Encoded.Status, 0);
    TSandbox Without(false);
    const TRunResult Decoded = Without.Run({"d"}, Encoded.Out);
    EXPECT_EQ(Decoded.Status, 217);
    EXPECT_NE(Decoded.Err, "");
    EXPECT_TRUE(Data.Input.rfind(Decoded.Out, 0) == 0) << "output is not a prefix of the input";
}

TEST(Faults, AReplacedExecutableStillFindsItsOwnLibraryAndDatabase) {
    TSandbox Box;
    const TStreamInput Data(Box);
    TRunOptions Replaced;
    Replaced.DeletedExecutable = true;
    const TRunResult Encoded = Box.Run({"e"}, Data.Input, Replaced);
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    EXPECT_NE(Encoded.Out, RawContainer(Data.Input)) << "library or database not found beside the removed file";
}

TEST(Faults, OutputThatCannotTakeBytes) {
    TSandbox Box;
    // Large enough that the output outgrows a pipe's buffer, so a closed
    // reader is met while there is still output to write.
    const TStreamInput Data(Box, 4 << 20);
    const TRunResult Encoded = Box.Run({"e"}, Data.Input);
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    TRunOptions Full, Closed;
    Full.OutputFile = "/dev/full";
    Closed.StdoutLimit = 10;
    struct TCase {
        const char* Name;
        const char* Mode;
        std::string Input;
        const TRunOptions& Options;
    };
    const TCase Cases[] = {
        {"e, ten bytes, full", "e", "ten bytes!", Full},
        {"d, a raw block, full", "d", RawContainer("ten bytes!"), Full},
        {"e, a stream, full", "e", Data.Input, Full},
        {"d, a stream block, full", "d", Encoded.Out, Full},
        {"e, a stream, closed", "e", Data.Input, Closed},
        {"d, a stream block, closed", "d", Encoded.Out, Closed},
        {"d, a large raw block, closed", "d", RawContainer(std::string(4 << 20, 'r')), Closed},
    };
    for (const TCase& C : Cases) {
        const TRunResult Run = Box.Run({C.Mode}, C.Input, C.Options);
        EXPECT_EQ(Run.Status, 217) << C.Name;
        EXPECT_EQ(Run.Err, "zeridez: Stream write error\n") << C.Name;
    }
}

TEST(Faults, KilledMidRunAndRunAgain) {
    TSandbox Box;
    // More than one step, so that the kill lands while the first is written
    // and the next is still in flight.
    const TStreamInput Data(Box, (64 << 20) + 12345);
    const TRunResult Encoded = Box.Run({"e"}, Data.Input);
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    TRunOptions Kill;
    Kill.KillAfterOutput = 1;
    struct TCase {
        const char* Mode;
        const std::string& Input;
        const std::string& Output;
    };
    for (const TCase& C : {TCase{"e", Data.Input, Encoded.Out}, TCase{"d", Encoded.Out, Data.Input}}) {
        const TRunResult Killed = Box.Run({C.Mode}, C.Input, Kill);
        EXPECT_EQ(Killed.Status, 128 + SIGKILL) << C.Mode;
        EXPECT_LT(Killed.Out.size(), C.Output.size()) << C.Mode;
        EXPECT_TRUE(C.Output.compare(0, Killed.Out.size(), Killed.Out) == 0) << C.Mode << ": not a prefix";
        const TRunResult Again = Box.Run({C.Mode}, C.Input);
        EXPECT_EQ(Again.Status, 0) << C.Mode << ": " << Again.Err;
        EXPECT_TRUE(Again.Out == C.Output) << C.Mode << ": another result after the kill";
    }
}

TEST(Faults, InputThatCannotBeRead) {
    TSandbox Box;
    TRunOptions Directory;
    Directory.InputFile = "/";  // opens, but every read fails
    for (const char* Mode : {"e", "d"}) {
        const TRunResult Run = Box.Run({Mode}, "", Directory);
        EXPECT_EQ(Run.Status, 217) << Mode;
        EXPECT_EQ(Run.Err, "zeridez: Stream read error\n") << Mode;
        EXPECT_EQ(Run.Out, "") << Mode;
    }
}

TEST(Faults, DatabaseFilesThatCannotBeReadStopEncodingBeforeAnyOutput) {
    {
        TSandbox Box;
        const std::string Gone = Box.DatabaseDir() + "/gone.zlm";
        std::filesystem::create_symlink(Box.Dir() + "/nowhere", Gone);
        const TRunResult Run = Box.Run({"e"}, "input");
        EXPECT_EQ(Run.Status, 217);
        EXPECT_EQ(Run.Err, "zeridez: Unable to open file \"" + Gone + "\"\n");
        EXPECT_EQ(Run.Out, "");
    }
    {
        TSandbox Box;
        const std::string Odd = Box.DatabaseDir() + "/two\nlines.zlm";
        std::filesystem::create_symlink(Box.Dir() + "/nowhere", Odd);
        const TRunResult Run = Box.Run({"e"}, "input");
        EXPECT_EQ(Run.Status, 217);
        EXPECT_EQ(Run.Err, "zeridez: Unable to open file \"" + Box.DatabaseDir() + "/two\\nlines.zlm\"\n");
    }
    {
        TSandbox Box;
        WriteFile(Box.DatabaseDir() + "/short.zlm", Repeated(511, 1));
        const TRunResult Run = Box.Run({"e"}, "input");
        EXPECT_EQ(Run.Status, 217);
        EXPECT_EQ(Run.Err, "zeridez: Stream read error\n");
        EXPECT_EQ(Run.Out, "");
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;  // sanitizers reserve address space beyond any small limit
#else
constexpr bool Sanitized = false;
#endif

TEST(Faults, MemoryThatRunsOut) {
    if (Sanitized) GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
    TSandbox Box;
    TRunOptions Small;
    Small.AddressSpaceLimit = 96ull << 20;  // below the 128 MiB window
    // A short input is read into a buffer of its own size; one of 8 MiB
    // needs the whole window.
    const TRunResult Encoded = Box.Run({"e"}, std::string(8 << 20, 'i'), Small);
    EXPECT_EQ(Encoded.Status, 217);
    EXPECT_EQ(Encoded.Err, "zeridez: Out of memory\n");
    EXPECT_EQ(Encoded.Out, "");

    // A stream block that claims 1.5 GiB of data under a 512 MiB limit.
    const uint32_t Total = 0x60000000;
    const std::string Block =
        Little32(1) + std::string(1, '\2') + Little32(Total) + Little32(Total) + Little32(0) + "data";
    Small.AddressSpaceLimit = 512ull << 20;
    const TRunResult Decoded = Box.Run({"d"}, Little32(0) + Little32(3) + "raw" + Block, Small);
    EXPECT_EQ(Decoded.Status, 217);
    EXPECT_EQ(Decoded.Err, "zeridez: Out of memory\n");
    EXPECT_EQ(Decoded.Out, "raw");
}

}  // namespace
}  // namespace zeridez
