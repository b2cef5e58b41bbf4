// The lock that makes the runs of `zeridez-db add` on one database take
// turns: each run holds it from before it reads the database until after it
// has written its last file, so two runs at once build the same database as
// the one run after the other.
//
// The lock is flock(2) on the file `DatabaseLockName` in the database
// directory.  The holder removes the file when it lets go, so that a
// database keeps no file of the tool's own between runs; a run that was
// waiting on the removed file finds that the name no longer leads to the
// file it holds, and opens the name again.  A run killed while it holds the
// lock leaves the file behind, unlocked (the kernel drops the lock with the
// process); the next run takes it over.  The loader never takes the file for
// a database file (Database.h).
#pragma once

#include <functional>
#include <string>

namespace zeridez {

class TDatabaseLock {
public:
    // Takes the lock on the database in Directory, which must exist, and
    // waits while another run holds it, calling Waiting once before the first
    // wait.  Raises EZeridez "cannot create a file in DIR: REASON" where the
    // lock file cannot be made (a read-only database).
    TDatabaseLock(const std::string& Directory, const std::function<void()>& Waiting);
    ~TDatabaseLock();
    TDatabaseLock(const TDatabaseLock&) = delete;
    TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
    std::string FPath;
    int FHandle = -1;
};

}  // namespace zeridez
