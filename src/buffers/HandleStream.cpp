/*
 * Reads and writes each make one system call, repeated only when a signal interrupts it, so short
 * transfers reach the caller, who must ask for the rest.
 */
#include "buffers/HandleStream.h"

#include <cerrno>
#include <unistd.h>

#include "common/Errors.h"

namespace zeridez {

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    for (;;) {
        const ssize_t Got = ::read(FHandle, Buffer, static_cast<size_t>(Count));
        if (Got >= 0) return static_cast<int32_t>(Got);
        if (errno != EINTR) throw EReadError();
    }
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    for (;;) {
        const ssize_t Put = ::write(FHandle, Buffer, static_cast<size_t>(Count));
        if (Put >= 0) return static_cast<int32_t>(Put);
        if (errno != EINTR) return 0;
    }
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    static constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Origin indexes the table, so its values must be 0, 1 and 2 for start, current and end; on a
    // pipe lseek fails and -1 is returned.
    return ::lseek(FHandle, static_cast<off_t>(Offset), Whence[Origin]);
}

}  // namespace zeridez
