/*
 * Opens a file, maps it whole for reading and records its size and modification time; the
 * destructor undoes the mapping. The handle is closed on every path, since a mapping outlives it.
 */
#include "common/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Errors.h"

namespace zeridez {

TMappedFile::TMappedFile(const std::string& Path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the check for a
    // regular file could refuse it.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) throw EZeridez("cannot open " + Path + ": " + std::strerror(errno));
    struct stat Status {};
    if (::fstat(Handle, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        ::close(Handle);
        throw EZeridez("not a regular file: " + Path);
    }
    Size = static_cast<int64_t>(Status.st_size);
    Modified = static_cast<int64_t>(Status.st_mtim.tv_sec) * 1000000000 + Status.st_mtim.tv_nsec;
    // mmap refuses a length of 0, so an empty file keeps Data null, and the destructor then unmaps
    // nothing.
    if (Size > 0) {
        void* Mapped = ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ, MAP_PRIVATE, Handle, 0);
        const int Error = errno;
        ::close(Handle);
        if (Mapped == MAP_FAILED) throw EZeridez("cannot read " + Path + ": " + std::strerror(Error));
        Data = static_cast<const uint8_t*>(Mapped);
        ::madvise(Mapped, static_cast<size_t>(Size), MADV_SEQUENTIAL);
    } else {
        ::close(Handle);
    }
}

TMappedFile::~TMappedFile() {
    if (Data) ::munmap(const_cast<uint8_t*>(Data), static_cast<size_t>(Size));
}

}  // namespace zeridez
