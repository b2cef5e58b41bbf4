/*
 * Gives each test a temporary directory holding copies of both programs and an empty database
 * directory, and runs either program there as a child process. Run and RunDb differ only in the
 * program they pass to RunProgram, which forks, applies the options in the child, then feeds and
 * drains its pipes from one poll loop. Files left in the directory carry over from one run to the
 * next until the destructor removes it.
 */
#include "support/Sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "codec/Lz4Binding.h"
#include "common/Process.h"

namespace zeridez::sandbox {

namespace fs = std::filesystem;

namespace {

std::string MakeTempDir() {
    // mkdtemp overwrites the six X's in place, so Pattern holds the name of the created directory
    // afterwards.
    std::string Pattern = (fs::temp_directory_path() / "zeridez-test-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    return Pattern;
}

}  // namespace

// Resolves every symbolic link, so a sandbox's link points straight at the library file; throws if
// the file does not exist.
std::string Lz4LibraryFile() { return fs::canonical(ExecutableDirectory() + Lz4LibraryName).string(); }

TSandbox::TSandbox(bool WithLibrary) : FDir(MakeTempDir()) {
    // A copy, since a run with DeletedExecutable unlinks the program; a later run of it in the
    // same sandbox ends with status 127.
    fs::copy_file(ZERIDEZ_EXECUTABLE, Executable());
    fs::copy_file(ZERIDEZ_DB_EXECUTABLE, DbExecutable());
    fs::create_directory(DatabaseDir());
    if (WithLibrary) fs::create_symlink(Lz4LibraryFile(), FDir + "/" + Lz4LibraryName);
}

TSandbox::~TSandbox() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
}

TRunResult TSandbox::Run(const std::vector<std::string>& Arguments, const std::string& Input,
                         const TRunOptions& Options) const {
    return RunProgram(Executable(), Arguments, Input, Options);
}

TRunResult TSandbox::RunDb(const std::vector<std::string>& Arguments, const std::string& Input,
                           const TRunOptions& Options) const {
    return RunProgram(DbExecutable(), Arguments, Input, Options);
}

TRunResult TSandbox::RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                                const std::string& Input, const TRunOptions& Options) const {
    int In[2], Out[2], Err[2];
    // Close-on-exec keeps the child from inheriting the writing end of its own input, which would
    // hide the end of input from it. The copies dup2 makes below do not carry the flag.
    if (pipe2(In, O_CLOEXEC) || pipe2(Out, O_CLOEXEC) || pipe2(Err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    std::vector<std::string> Words{Program};
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    // Argv points into the strings of Words, so Words must not change from here to the exec.
    for (auto& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    const pid_t Child = fork();
    if (Child < 0) throw std::runtime_error("fork failed");
    if (Child == 0) {
        // The program must cope with a closed pipe on its own, as under a shell.
        signal(SIGPIPE, SIG_DFL);
        if (Options.OneProcessor) {
            cpu_set_t Set;
            CPU_ZERO(&Set);
            CPU_SET(0, &Set);
            sched_setaffinity(0, sizeof Set, &Set);
        }
        if (Options.AddressSpaceLimit) {
            const rlimit Limit{Options.AddressSpaceLimit, Options.AddressSpaceLimit};
            setrlimit(RLIMIT_AS, &Limit);
        }
        if (Options.FileSizeLimit) {
            const rlimit Limit{Options.FileSizeLimit, Options.FileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &Limit);
            // An ignored signal stays ignored across exec, and a write past the limit would then
            // fail with EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_DFL);
        }
        int Source = In[0];
        if (!Options.InputFile.empty()) Source = open(Options.InputFile.c_str(), O_RDONLY);
        int Sink = Out[1];
        // Opened without O_CREAT, so the file must exist already; Result.Out stays empty.
        if (!Options.OutputFile.empty()) Sink = open(Options.OutputFile.c_str(), O_WRONLY);
        dup2(Source, 0);
        dup2(Sink, 1);
        dup2(Err[1], 2);
        if (Options.DeletedExecutable) {
            // The open descriptor keeps the file alive after unlink, so fexecve can still start
            // it.
            const int ProgramFile = open(Argv[0], O_RDONLY | O_CLOEXEC);
            unlink(Argv[0]);
            fexecve(ProgramFile, Argv.data(), environ);
        } else {
            execv(Argv[0], Argv.data());
        }
        _exit(127);
    }
    // While the parent held a writing end of Out or Err, its reads there would never reach the
    // end.
    close(In[0]);
    close(Out[1]);
    close(Err[1]);
    int InFd = In[1];
    if (!Options.InputFile.empty()) {
        close(InFd);
        InFd = -1;
    }
    // A blocking write of a large input could deadlock with a child that is itself stuck on a full
    // output pipe. Only the parent's ends change; the child's stay blocking.
    fcntl(Out[0], F_SETFL, O_NONBLOCK);
    fcntl(Err[0], F_SETFL, O_NONBLOCK);
    if (InFd >= 0) fcntl(InFd, F_SETFL, O_NONBLOCK);

    TRunResult Result;
    size_t Sent = 0;
    int OutFd = Out[0], ErrFd = Err[0];
    if (InFd >= 0 && Input.empty()) {
        close(InFd);
        InFd = -1;
    }
    char Buffer[65536];
    bool Killed = false;
    while (InFd >= 0 || OutFd >= 0 || ErrFd >= 0) {
        pollfd Fds[3];
        int Count = 0;
        if (InFd >= 0) Fds[Count++] = {InFd, POLLOUT, 0};
        if (OutFd >= 0) Fds[Count++] = {OutFd, POLLIN, 0};
        if (ErrFd >= 0) Fds[Count++] = {ErrFd, POLLIN, 0};
        if (poll(Fds, static_cast<nfds_t>(Count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int I = 0; I < Count; ++I) {
            // Hang-ups and errors also show up in revents unasked, and the read or write below
            // then finds out which it was.
            if (!Fds[I].revents) continue;
            const int Fd = Fds[I].fd;
            if (Fd == InFd) {
                size_t Piece = Input.size() - Sent;
                // With 10 bytes of input and an InputPiece of 4, the writes are of 4, 4 and 2
                // bytes at most.
                if (Options.InputPiece) Piece = std::min(Piece, Options.InputPiece);
                const ssize_t Put = write(InFd, Input.data() + Sent, Piece);
                if (Put > 0) Sent += static_cast<size_t>(Put);
                // Closing tells the child its input has ended. A child that stops reading early
                // gives EPIPE, which ends the sending but not the run; this needs SIGPIPE ignored
                // in the test process.
                if ((Put < 0 && errno != EAGAIN) || Sent == Input.size()) {
                    close(InFd);
                    InFd = -1;
                }
            } else {
                const ssize_t Got = read(Fd, Buffer, sizeof Buffer);
                if (Got > 0) {
                    (Fd == OutFd ? Result.Out : Result.Err).append(Buffer, static_cast<size_t>(Got));
                } else if (Got == 0 || errno != EAGAIN) {
                    close(Fd);
                    (Fd == OutFd ? OutFd : ErrFd) = -1;
                }
                if (Fd == OutFd && !Killed && Options.KillAfterOutput >= 0 &&
                    static_cast<long long>(Result.Out.size()) >= Options.KillAfterOutput) {
                    kill(Child, SIGKILL);
                    Killed = true;
                }
                if (Fd == OutFd && Options.StdoutLimit >= 0 &&
                    static_cast<long long>(Result.Out.size()) >= Options.StdoutLimit) {
                    // One read can overshoot: with a limit of 10 and 4096 bytes read, the first 10
                    // are kept.
                    Result.Out.resize(static_cast<size_t>(Options.StdoutLimit));
                    close(OutFd);
                    OutFd = -1;
                }
            }
        }
    }
    if (InFd >= 0) close(InFd);
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return Result;
}

}  // namespace zeridez::sandbox
