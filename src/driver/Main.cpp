// The entry point: binds LZ4, picks the mode, reports what nothing caught.
//
//   zeridez e < data > container
//   zeridez d < container > data
//
// Exactly one argument selects the mode by its first character ('e' or 'd',
// case-sensitive); anything else does nothing and exits with status 0.  An
// error that escapes a mode driver, on any thread, ends the program here with
// one line on standard error and status 217.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "buffers/HandleStream.h"
#include "codec/Lz4Binding.h"
#include "database/Database.h"
#include "decoder/Decoder.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "common/Task.h"
#include "encoder/Encoder.h"

namespace {

constexpr int FailureStatus = 217;
constexpr int PipeSize = 1 << 20;

// One line, whatever the text holds: a path with a line break in it must
// not make the report look like two.
void Report(const char* Text) {
    const std::string Line = "zeridez: " + zeridez::Printable(Text) + "\n";
    // Best effort: there is nowhere left to report a failing report.
    [[maybe_unused]] ssize_t Ignored = ::write(STDERR_FILENO, Line.data(), Line.size());
}

// Pipes of one page-sized buffer make the kernel switch between us and our
// neighbours for every few kilobytes; a larger pipe lets each side move more
// per switch.  A failure changes nothing but speed.
void WidenPipe(int Handle) {
    struct stat Status;
    if (fstat(Handle, &Status) == 0 && S_ISFIFO(Status.st_mode)) fcntl(Handle, F_SETPIPE_SZ, PipeSize);
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    // A closed pipe must surface as "Stream write error", not kill us silently.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string Home = zeridez::ExecutableDirectory();
    if (!Home.empty()) zeridez::LoadLz4(Home + zeridez::Lz4LibraryName);
    int Status = 0;
    try {
        const char Mode = ArgumentCount == 2 ? Arguments[1][0] : '\0';
        if (Mode == 'e' || Mode == 'd') {
            WidenPipe(STDIN_FILENO);
            WidenPipe(STDOUT_FILENO);
            zeridez::THandleStream Input(STDIN_FILENO);
            zeridez::THandleStream Output(STDOUT_FILENO);
            if (Mode == 'e')
                zeridez::Encode(Input, Output, zeridez::ProcessorCount(),
                                Home.empty() ? std::string() : Home + zeridez::DatabaseDirectoryName);
            else
                zeridez::Decode(Input, Output, zeridez::ProcessorCount());
        }
    } catch (const std::bad_alloc&) {
        Report("Out of memory");
        Status = FailureStatus;
    } catch (const std::exception& Error) {
        Report(Error.what());
        Status = FailureStatus;
    }
    zeridez::ReleaseLz4();
    return Status;
}
