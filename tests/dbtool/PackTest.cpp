// zeridez-db pack as users run it: the container is exactly what zeridez e
// makes after add of the same file, zeridez d gives the file back, the
// installed database is left alone, and the private database below $TMPDIR
// is gone after every way out: success, a refused command line or terminal,
// an input or an output that fails, and the signals that end a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;
using fixture::Concat;
using fixture::TBytes;
using fixture::TTempDirectory;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

std::string AsString(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// A level-12 frame, a frame of the fast compressor (a `.zlx` stream, so the
// container is a marked one) and a frame whose blocks do not shrink, between
// raw bytes.
TBytes PackInput() {
    using fixture::Compressible;
    using fixture::Incompressible;
    return Concat({Incompressible(700, 51), fixture::Frame(Compressible(150000, 52), {"level 12", LZ4F_max64KB}),
                   Incompressible(60, 53),
                   fixture::Frame(Compressible(90000, 54), {"fast 1", LZ4F_max64KB, false, false, false, false, 0, 0}),
                   fixture::Frame(Incompressible(70000, 55), {"stored", LZ4F_max64KB}), Incompressible(300, 56)});
}

std::vector<std::string> NamesIn(const std::string& Directory) {
    std::error_code Error;
    std::vector<std::string> Names;
    for (fs::directory_iterator It(Directory, Error), End; !Error && It != End; It.increment(Error))
        Names.push_back(It->path().filename().string());
    return Names;
}

size_t EntriesOf(const std::string& Directory) { return NamesIn(Directory).size(); }

// Starts `Program pack Path` with standard output on Out and, unless Err is
// -1, standard error on Err; the child keeps none of Close.  The child's
// process id, or -1 if it could not be started.
pid_t SpawnPack(const std::string& Program, const std::string& Path, int Out, int Err,
                std::initializer_list<int> Close) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out, STDOUT_FILENO);
    if (Err >= 0) posix_spawn_file_actions_adddup2(&Actions, Err, STDERR_FILENO);
    for (const int Descriptor : Close) posix_spawn_file_actions_addclose(&Actions, Descriptor);
    std::vector<char*> Argv = {const_cast<char*>(Program.c_str()), const_cast<char*>("pack"),
                               const_cast<char*>(Path.c_str()), nullptr};
    pid_t Child = -1;
    const int Failed = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    return Failed == 0 ? Child : -1;
}

class Pack : public ::testing::Test {
protected:
    // $TMPDIR for the programs this test starts, so that what pack leaves
    // there (nothing) can be seen.
    void SetUp() override {
        const char* Old = std::getenv("TMPDIR");
        if (Old) FOldTemporary = Old;
        FHadTemporary = Old != nullptr;
        ::setenv("TMPDIR", Temporary.Path().c_str(), 1);
    }
    void TearDown() override {
        if (FHadTemporary)
            ::setenv("TMPDIR", FOldTemporary.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::string Put(const std::string& Name, const TBytes& Bytes) const {
        const std::string Path = Box.Dir() + "/" + Name;
        fixture::WriteFile(Path, Bytes);
        return Path;
    }

    TSandbox Box;
    TTempDirectory Temporary;

private:
    std::string FOldTemporary;
    bool FHadTemporary = false;
};

TEST_F(Pack, ContainerIsWhatEncodeMakesAfterAdd) {
    const TBytes Input = PackInput();
    const std::string Path = Put("input.bin", Input);
    const TRunResult Packed = Box.RunDb({"pack", Path});
    ASSERT_EQ(Packed.Status, 0) << Packed.Err;
    EXPECT_EQ(EntriesOf(Temporary.Path()), 0u);
    // The installed database is not written.
    EXPECT_EQ(EntriesOf(Box.DatabaseDir()), 0u);

    const TRunResult Added = Box.RunDb({"add", Path});
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    EXPECT_EQ(Packed.Err, Added.Err);
    EXPECT_NE(Added.Err.find(", 7 chunks, 5 kept; not kept: 2 stored; 2 database files"), std::string::npos)
        << Added.Err;
    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    EXPECT_TRUE(Packed.Out == Encoded.Out);
    const TRunResult Stat = Box.RunDb({"stat"}, Packed.Out);
    ASSERT_EQ(Stat.Status, 0) << Stat.Err;
    // A marked container, for the fast frame's rows, with a row per kept chunk.
    EXPECT_EQ(Stat.Out.find("extension version"), 0u) << Stat.Out;
    EXPECT_NE(Stat.Out.find("\nrows                   5\n"), std::string::npos) << Stat.Out;

    const TRunResult Decoded = Box.Run({"d"}, Packed.Out);
    ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
    EXPECT_TRUE(Decoded.Out == AsString(Input));

    const TRunResult Verbose = Box.RunDb({"pack", "-v", Path});
    ASSERT_EQ(Verbose.Status, 0) << Verbose.Err;
    EXPECT_TRUE(Verbose.Out == Packed.Out);
    EXPECT_NE(Verbose.Err.find("fast 1"), std::string::npos) << Verbose.Err;
}

TEST_F(Pack, FailsClearlyAndLeavesNothing) {
    const std::string Path = Put("input.bin", PackInput());
    struct TCase {
        std::vector<std::string> Arguments;
        std::string OutputFile;  // standard output, a pipe when empty
        int Status;
        std::string Err;  // the start of standard error
    };
    const std::vector<TCase> Cases = {
        {{"pack"}, "", 2, "zeridez-db: pack takes one FILE\nusage:"},
        {{"pack", Path, Path}, "", 2, "zeridez-db: pack takes one FILE\nusage:"},
        {{"pack", "--db", Box.DatabaseDir(), Path}, "", 2, "zeridez-db: unknown option '--db' for pack\n"},
        {{"pack", "--repeat", Path}, "", 2, "zeridez-db: unknown option '--repeat' for pack\n"},
        {{"pack", "/nonexistent/file"}, "", 1, "zeridez-db: cannot open /nonexistent/file: No such file"},
        {{"pack", Box.Dir()}, "", 1, "zeridez-db: not a regular file: " + Box.Dir() + "\n"},
        {{"pack", Path}, "/dev/full", 1, Path + ": 3 streams"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::PrintToString(Case.Arguments) + " > " + Case.OutputFile);
        TRunOptions Options;
        Options.OutputFile = Case.OutputFile;
        const TRunResult Run = Box.RunDb(Case.Arguments, {}, Options);
        EXPECT_EQ(Run.Status, Case.Status);
        EXPECT_EQ(Run.Out, "");
        EXPECT_EQ(Run.Err.find(Case.Err), 0u) << Run.Err;
        EXPECT_EQ(EntriesOf(Temporary.Path()), 0u);
    }
    // add's summary, then the one line of the failure.
    TRunOptions Full;
    Full.OutputFile = "/dev/full";
    const TRunResult Run = Box.RunDb({"pack", Path}, {}, Full);
    EXPECT_NE(Run.Err.find("\nzeridez-db: Stream write error\n"), std::string::npos) << Run.Err;

    // No place for the private database.
    ::setenv("TMPDIR", (Temporary.Path() + "/missing").c_str(), 1);
    const TRunResult NoRoom = Box.RunDb({"pack", Path});
    EXPECT_EQ(NoRoom.Status, 1);
    EXPECT_EQ(NoRoom.Out, "");
    EXPECT_EQ(NoRoom.Err, "zeridez-db: cannot create a private database in " + Temporary.Path() +
                              "/missing: No such file or directory\n");
}

// A container is no text for a terminal: pack refuses one as its standard
// output before it does any work.
TEST_F(Pack, RefusesATerminalAsStandardOutput) {
    const std::string Path = Put("input.bin", PackInput());
    const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(::grantpt(Master), 0);
    ASSERT_EQ(::unlockpt(Master), 0);
    const int Terminal = ::open(::ptsname(Master), O_RDWR | O_NOCTTY);
    ASSERT_GE(Terminal, 0);
    int Errors[2];
    ASSERT_EQ(::pipe(Errors), 0);
    const pid_t Child = SpawnPack(Box.DbExecutable(), Path, Terminal, Errors[1], {Errors[0]});
    ASSERT_GT(Child, 0);
    ::close(Errors[1]);
    ::close(Terminal);
    std::string Err;
    char Buffer[4096];
    for (ssize_t Got; (Got = ::read(Errors[0], Buffer, sizeof Buffer)) > 0;)
        Err.append(Buffer, static_cast<size_t>(Got));
    ::close(Errors[0]);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ::close(Master);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << Status;
    EXPECT_EQ(Err, "zeridez-db: will not write a container to a terminal; redirect standard output\n");
    EXPECT_EQ(EntriesOf(Temporary.Path()), 0u);
}

// Ended by a signal while its private database exists, pack removes it and
// dies of that signal.  Its standard output is a pipe that nobody reads, and
// the container is larger than the pipe holds, so the run cannot end before
// the signal arrives.
TEST_F(Pack, EndingSignalsRemoveThePrivateDatabase) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime writes files of its own below $TMPDIR and
    // delivers signals its own way, so neither what the directory holds nor
    // how the process ends is pack's there.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const std::string Path =
        Put("input.bin", Concat({fixture::Frame(fixture::Compressible(1 << 20, 57)), PackInput()}));
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(Signal);
        int Pipe[2];
        ASSERT_EQ(::pipe(Pipe), 0);
        const pid_t Child = SpawnPack(Box.DbExecutable(), Path, Pipe[1], -1, {Pipe[0], Pipe[1]});
        ASSERT_GT(Child, 0);
        ::close(Pipe[1]);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (EntriesOf(Temporary.Path()) == 0 && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(EntriesOf(Temporary.Path()), 1u);
        ::kill(Child, Signal);
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        ::close(Pipe[0]);
        EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
        EXPECT_EQ(NamesIn(Temporary.Path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace zeridez
