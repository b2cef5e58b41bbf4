// Every failure names the path it concerns and the system's reason, as
// cp and mkdir do.
#include "common/FileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Errors.h"

namespace zeridez {

namespace {

[[noreturn]] void ThrowFileError(const std::string& What, const std::string& Path, int Error) {
    throw EZeridez(What + " " + Path + ": " + std::strerror(Error));
}

void MakeDirectory(const std::string& Path) {
    // EEXIST counts as success so far, since a parent usually exists already or another process
    // may make it between the check and this call. The stat below then decides whether the name is
    // a directory or a link to one.
    if (::mkdir(Path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat Status {};
        if (::stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode)) return;
        // Here the name is taken by something else, such as a plain file, so errno would be
        // misleading and ENOTDIR is given instead.
        ThrowFileError("cannot create directory", Path, ENOTDIR);
    }
    ThrowFileError("cannot create directory", Path, errno);
}

// Failures name Final: the temporary file is gone when the message is read.
void WriteAll(int Handle, const uint8_t* Bytes, size_t Count, const std::string& Final) {
    while (Count > 0) {
        // One write may take only part of the bytes, so the loop advances by what was taken; a
        // signal before any byte went just repeats the call.
        const ssize_t Done = ::write(Handle, Bytes, Count);
        if (Done < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so ENOSPC stands in as the reason.
        if (Done <= 0) ThrowFileError("cannot write", Final, Done < 0 ? errno : ENOSPC);
        Bytes += Done;
        Count -= static_cast<size_t>(Done);
    }
}

}  // namespace

void MakeDirectories(const std::string& Path) {
    struct stat Status {};
    if (::stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode)) return;
    // Every parent first, from the top; "a//b" and a trailing '/' make no
    // empty names.
    for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
        if (Path[Slash - 1] != '/') MakeDirectory(Path.substr(0, Slash));
    // For "a/b/" the loop has already made "a" and "a/b", and this call simply meets EEXIST.
    MakeDirectory(Path);
}

void WriteFileAtomically(const std::string& Directory, const std::string& Final, const std::vector<uint8_t>& Bytes) {
    std::string Temporary = Directory + "/" + PartialFilePrefix + "XXXXXX";
    const int Handle = ::mkstemp(Temporary.data());
    if (Handle < 0) ThrowFileError("cannot create a file in", Directory, errno);
    try {
        WriteAll(Handle, Bytes.data(), Bytes.size(), Final);
        // mkstemp creates the file with mode 0600, so it is opened to other readers here. The
        // flush must precede the rename, or a crash could leave the final name on incomplete data.
        if (::fchmod(Handle, 0644) != 0 || ::fsync(Handle) != 0) ThrowFileError("cannot write", Final, errno);
    } catch (...) {
        ::close(Handle);
        ::unlink(Temporary.c_str());
        throw;
    }
    // Closing stays outside the try, whose handler would close the handle a second time. errno is
    // saved because unlink may overwrite it.
    if (::close(Handle) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        ThrowFileError("cannot write", Final, Error);
    }
    if (::rename(Temporary.c_str(), Final.c_str()) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        ThrowFileError("cannot write", Final, Error);
    }
}

}  // namespace zeridez
