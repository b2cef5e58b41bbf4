// `pack`: one file of the user's own into a container, with a database made
// for it alone.  `add` writes that database into a private directory below
// $TMPDIR, the encoder reads it in this process (zeridez itself reads only
// the database beside its executable, which the user may not be able to
// write), and the container goes to standard output; `zeridez d` unpacks it
// as any other.
//
// The private directory is this command's alone, and it is removed on every
// way out: a normal return, a failure (the guards' destructors), and SIGINT,
// SIGTERM or SIGHUP.  Those three are blocked before the directory is made
// and before any worker starts, so every thread inherits the mask and only
// the watcher thread takes them; it removes the directory and then lets the
// signal end the process as it would have, so the shell sees the same
// status.  The removal runs once, under one
// lock, whichever of the two gets there first.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffers/HandleStream.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "common/Thread.h"
#include "dbtool/Commands.h"
#include "encoder/Encoder.h"

namespace zeridez::dbtool {

namespace {

// Passes over a directory being removed while a write may still land in it.
constexpr int RemoveTries = 100;

// How long the watcher waits for a signal before it looks whether the
// command is over: the most that pack's end waits for the watcher.
constexpr long WatchNanoseconds = 20'000'000;

constexpr const char* PrivatePrefix = "zeridez-pack-";

sigset_t EndingSignals() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    return Set;
}

// A directory made for this run below $TMPDIR (or /tmp), removed with what
// it holds by Remove or at the latest by the destructor.
class TPrivateDirectory {
public:
    TPrivateDirectory() {
        const char* Base = std::getenv("TMPDIR");
        std::string Template = (Base && *Base ? std::string(Base) : std::string("/tmp")) + "/" + PrivatePrefix;
        Template += "XXXXXX";
        std::vector<char> Name(Template.begin(), Template.end());
        Name.push_back('\0');
        if (!::mkdtemp(Name.data()))
            throw EZeridez("cannot create a private database in " + Template.substr(0, Template.rfind('/')) + ": " +
                           std::strerror(errno));
        FPath = Name.data();
    }
    ~TPrivateDirectory() { Remove(); }
    TPrivateDirectory(const TPrivateDirectory&) = delete;
    TPrivateDirectory& operator=(const TPrivateDirectory&) = delete;

    const std::string& Path() const { return FPath; }

    // Safe from any thread, any number of times.
    void Remove() {
        const std::lock_guard<std::mutex> Hold(FLock);
        if (FRemoved) return;
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
        FRemoved = true;
    }

    // The same while another thread may still be writing below it (add,
    // when a signal ends the run): the directory is first moved aside and a
    // file put in its place, so nothing more can be made below its name
    // (a directory made again there would outlive the run), then what was
    // moved is removed until it is gone (a write under way may still land
    // in it), and last the file.
    void RemoveUnderWrites() {
        const std::lock_guard<std::mutex> Hold(FLock);
        if (FRemoved) return;
        std::error_code Ignored;
        const std::string Aside = FPath + ".ending";
        if (::rename(FPath.c_str(), Aside.c_str()) != 0) {
            std::filesystem::remove_all(FPath, Ignored);
            FRemoved = true;
            return;
        }
        const int Placeholder = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Placeholder >= 0) ::close(Placeholder);
        for (int Try = 0; Try < RemoveTries; ++Try) {
            std::filesystem::remove_all(Aside, Ignored);
            if (!std::filesystem::exists(Aside, Ignored)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Placeholder >= 0) ::unlink(FPath.c_str());
        FRemoved = true;
    }

private:
    std::string FPath;
    std::mutex FLock;
    bool FRemoved = false;
};

// The ending signals, held back from every thread for as long as it lives:
// built on the thread that later starts every worker, before it starts any,
// and before the directory exists, so no signal can end the process while
// the directory is there but nothing would remove it.  A signal still
// pending at its end is delivered then, once the directory is gone.
class TBlockedSignals {
public:
    TBlockedSignals() {
        const sigset_t Set = EndingSignals();
        pthread_sigmask(SIG_BLOCK, &Set, &FSaved);
    }
    ~TBlockedSignals() { pthread_sigmask(SIG_SETMASK, &FSaved, nullptr); }
    TBlockedSignals(const TBlockedSignals&) = delete;
    TBlockedSignals& operator=(const TBlockedSignals&) = delete;

private:
    sigset_t FSaved{};
};

// Takes the blocked signals for as long as it lives: the one that arrives
// removes the directory, then ends the process by that signal.
class TSignalWatch {
public:
    explicit TSignalWatch(TPrivateDirectory& Directory) : FDirectory(Directory) {
        FWatcher.Launch([this] { Watch(); });
    }
    ~TSignalWatch() {
        FOver.store(true);
        FWatcher.Join();
        FDirectory.Remove();
    }
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

private:
    void Watch() {
        const sigset_t Set = EndingSignals();
        const timespec Wait{0, WatchNanoseconds};
        while (!FOver.load()) {
            const int Signal = sigtimedwait(&Set, nullptr, &Wait);
            if (Signal <= 0) continue;
            FDirectory.RemoveUnderWrites();
            std::signal(Signal, SIG_DFL);
            sigset_t Own;
            sigemptyset(&Own);
            sigaddset(&Own, Signal);
            pthread_sigmask(SIG_UNBLOCK, &Own, nullptr);
            ::raise(Signal);
            // Reached only where the signal's default does not end the
            // process, which none of these does.
            std::_Exit(128 + Signal);
        }
    }

    TPrivateDirectory& FDirectory;
    std::atomic<bool> FOver{false};
    TThread FWatcher;
};

// The input, opened again for the encoder after add has read it.
class TInputFile {
public:
    explicit TInputFile(const std::string& Path) : FHandle(::open(Path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (FHandle < 0) throw EZeridez("cannot open " + Path + ": " + std::strerror(errno));
    }
    ~TInputFile() { ::close(FHandle); }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    int Handle() const { return FHandle; }

private:
    int FHandle;
};

}  // namespace

int RunPack(const TOptions& Options) {
    // A container is binary, like gzip's output: a terminal gets none.
    if (::isatty(STDOUT_FILENO))
        throw std::runtime_error("will not write a container to a terminal; redirect standard output");
    const TBlockedSignals Blocked;
    TPrivateDirectory Directory;
    const TSignalWatch Watch(Directory);
    TOptions Private = Options;
    Private.Database = Directory.Path();
    const int Status = RunAdd(Private);
    // add has reported why the file could not be read.
    if (Status != 0) return Status;
    TInputFile File(Options.Files.front());
    THandleStream Input(File.Handle());
    THandleStream Output(STDOUT_FILENO);
    Encode(Input, Output, ProcessorCount(), Directory.Path());
    return 0;
}

}  // namespace zeridez::dbtool
