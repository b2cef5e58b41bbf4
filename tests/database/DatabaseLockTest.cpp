// The lock of `add` runs: a second holder waits for the first and is told
// once; the lock file is gone once it is let go; one left behind by a run that
// was killed is taken over; and the loader never takes it for a database file.
#include "database/DatabaseLock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/Errors.h"
#include "database/Database.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;

TEST(DatabaseLock, ASecondHolderWaitsForTheFirstAndIsToldOnce) {
    fixture::TTempDirectory Root;
    const std::string LockFile = Root.Path() + "/" + DatabaseLockName;
    std::optional<TDatabaseLock> First(std::in_place, Root.Path(), [] { ADD_FAILURE() << "the first waited"; });
    EXPECT_TRUE(fs::exists(LockFile));
    std::atomic<int> Told = 0;
    std::atomic<bool> Holds = false;
    std::thread Second([&] {
        const TDatabaseLock Lock(Root.Path(), [&] { ++Told; });
        Holds = true;
    });
    // The second can hold the lock only after the first lets go.  The bound
    // guards against a hang; the second is told long before.
    for (int Poll = 0; Poll < 60000 && Told == 0; ++Poll) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Told, 1);
    EXPECT_FALSE(Holds);
    First.reset();
    Second.join();
    EXPECT_TRUE(Holds);
    EXPECT_EQ(Told, 1);
    EXPECT_FALSE(fs::exists(LockFile));
}

TEST(DatabaseLock, ALockFileLeftBehindIsTakenOver) {
    fixture::TTempDirectory Root;
    const std::string LockFile = Root.Path() + "/" + DatabaseLockName;
    fixture::WriteFile(LockFile, {});
    {
        const TDatabaseLock Lock(Root.Path(), [] { ADD_FAILURE() << "waited on a file no one holds"; });
        // Held on the file the name leads to: another flock on it must fail.
        const int Other = ::open(LockFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Other, 0);
        EXPECT_NE(::flock(Other, LOCK_EX | LOCK_NB), 0);
        ::close(Other);
    }
    EXPECT_FALSE(fs::exists(LockFile));
}

// In a directory whose path holds ".zlm", every file below is a `.zlm` file:
// the listing leaves the lock file out by name, at the top only.
TEST(DatabaseLock, TheLoaderNeverTakesTheLockFile) {
    fixture::TTempDirectory Root;
    for (const std::string& Directory : {Root.Path() + "/db", Root.Path() + "/db.zlm", Root.Path() + "/db.zlm/"}) {
        fs::create_directories(Directory);
        fixture::WriteFile(fs::path(Directory) / DatabaseLockName, {});
        EXPECT_TRUE(ListDatabaseFiles(Directory).empty()) << Directory;
        EXPECT_TRUE(LoadDatabase(Directory).empty()) << Directory;
    }
    fs::create_directories(Root.Path() + "/db.zlm/sub");
    const std::string Below = Root.Path() + "/db.zlm/sub/" + DatabaseLockName;
    fixture::WriteFile(Below, {});
    EXPECT_EQ(ListDatabaseFiles(Root.Path() + "/db.zlm"), std::vector<std::string>{Below});
}

TEST(DatabaseLock, NoDirectoryIsAClearFailure) {
    fixture::TTempDirectory Root;
    const std::string Missing = Root.Path() + "/none";
    try {
        const TDatabaseLock Lock(Missing, {});
        ADD_FAILURE() << "locked a database that is not there";
    } catch (const EZeridez& Error) {
        EXPECT_EQ(Error.what(), "cannot create a file in " + Missing + ": No such file or directory");
    }
}

}  // namespace
}  // namespace zeridez
