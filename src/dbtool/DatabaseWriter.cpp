/*
 * Writes one signature and its records as a database file in a subdirectory of the database, and
 * names such files by offset. The bytes are encoded in memory, written and flushed under a
 * temporary name, then renamed, so a failure at any step raises EZeridez and leaves the final name
 * untouched.
 */
#include "dbtool/DatabaseWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Errors.h"

namespace zeridez::dbtool {

namespace {

[[noreturn]] void ThrowFileError(const std::string& What, const std::string& Path, int Error) {
    throw EZeridez(What + " " + Path + ": " + std::strerror(Error));
}

// Makes one level only, so the parent must exist. EEXIST also comes back for a plain file, hence
// the stat.
void MakeDirectory(const std::string& Path) {
    if (::mkdir(Path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat Status {};
        if (::stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode)) return;
        ThrowFileError("cannot create directory", Path, ENOTDIR);
    }
    ThrowFileError("cannot create directory", Path, errno);
}

void WriteAll(int Handle, const uint8_t* Bytes, size_t Count, const std::string& Path) {
    while (Count > 0) {
        const ssize_t Done = ::write(Handle, Bytes, Count);
        if (Done < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so it is reported as a full disk.
        if (Done <= 0) ThrowFileError("cannot write", Path, Done < 0 ? errno : ENOSPC);
        Bytes += Done;
        Count -= static_cast<size_t>(Done);
    }
}

}  // namespace

std::string StreamFileName(int64_t Offset) {
    char Name[32];
    // Zero padding makes names sort by offset: 4096 gives 0000000000001000, then the mark.
    std::snprintf(Name, sizeof Name, "%016llx%s", static_cast<unsigned long long>(Offset), DatabaseFileMark);
    return Name;
}

void WriteDatabaseFile(const std::string& Directory, const std::string& Subdirectory, const std::string& Name,
                       const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    MakeDirectory(Directory);
    const std::string Folder = Directory + "/" + Subdirectory;
    MakeDirectory(Folder);
    const std::string Final = Folder + "/" + Name;

    const std::vector<uint8_t> Bytes = EncodeDatabaseFile(Signature, Records);

    std::string Temporary = Directory + "/.zeridez-db-partial-XXXXXX";
    // mkstemp fills in the X's in place, so Temporary names the real file from here on.
    const int Handle = ::mkstemp(Temporary.data());
    if (Handle < 0) ThrowFileError("cannot create a file in", Directory, errno);
    try {
        WriteAll(Handle, Bytes.data(), Bytes.size(), Temporary);
        // mkstemp creates the file with mode 0600; 0644 lets other users read it.
        if (::fchmod(Handle, 0644) != 0 || ::fsync(Handle) != 0) ThrowFileError("cannot write", Temporary, errno);
    } catch (...) {
        ::close(Handle);
        ::unlink(Temporary.c_str());
        throw;
    }
    if (::close(Handle) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int Error = errno;
        ::unlink(Temporary.c_str());
        ThrowFileError("cannot write", Temporary, Error);
    }
    if (::rename(Temporary.c_str(), Final.c_str()) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        ThrowFileError("cannot write", Final, Error);
    }
}

}  // namespace zeridez::dbtool
