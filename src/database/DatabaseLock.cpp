// The lock file's name is checked after every flock: the name leads to the
// file locked (same device and inode) only while no holder has removed it,
// and removing happens under the lock, so a run that holds a file the name
// still leads to holds the database.
#include "database/DatabaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Errors.h"
#include "database/Database.h"

namespace zeridez {

namespace {

// flock, again where a signal interrupts it; false where it would wait
// (NoWait) or fails.
bool Flock(int Handle, int Operation) {
    for (;;) {
        if (::flock(Handle, Operation) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

TDatabaseLock::TDatabaseLock(const std::string& Directory, const std::function<void()>& Waiting)
    : FPath(Directory + "/" + DatabaseLockName) {
    bool Told = false;
    for (;;) {
        const int Handle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (Handle < 0) throw EZeridez("cannot create a file in " + Directory + ": " + std::strerror(errno));
        bool Held = Flock(Handle, LOCK_EX | LOCK_NB);
        if (!Held && errno == EWOULDBLOCK) {
            if (!Told && Waiting) Waiting();
            Told = true;
            Held = Flock(Handle, LOCK_EX);
        }
        if (!Held) {
            const int Error = errno;
            ::close(Handle);
            throw EZeridez("cannot lock " + FPath + ": " + std::strerror(Error));
        }
        struct stat Own {};
        struct stat Named {};
        if (::fstat(Handle, &Own) == 0 && ::stat(FPath.c_str(), &Named) == 0 && Own.st_dev == Named.st_dev &&
            Own.st_ino == Named.st_ino) {
            FHandle = Handle;
            return;
        }
        // The holder before removed the file while this run waited on it.
        ::close(Handle);
    }
}

TDatabaseLock::~TDatabaseLock() {
    // Removed while still held: no other run can hold this file meanwhile.
    ::unlink(FPath.c_str());
    ::close(FHandle);
}

}  // namespace zeridez
