// Joinable threads: a procedure runs once per launch and its failure
// reaches the joining thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/Thread.h"

namespace zeridez {
namespace {

TEST(Thread, JoiningAThreadNeverLaunchedReturnsAtOnce) {
    TThread Thread;
    EXPECT_FALSE(Thread.Launched());
    Thread.Join();
    Thread.RaiseFailure();
}

TEST(Thread, EachLaunchRunsTheProcedureOnceAndAJoinedThreadLaunchesAgain) {
    TThread Thread;
    std::atomic<int> Runs{0};
    for (int I = 0; I < 3; ++I) {
        Thread.Launch([&] { ++Runs; });
        EXPECT_TRUE(Thread.Launched());
        Thread.Join();
        EXPECT_EQ(Runs, I + 1);
    }
    EXPECT_FALSE(Thread.Launched());
}

TEST(Thread, AFailureIsRethrownAfterTheJoinAndClearedByTheNextLaunch) {
    TThread Thread;
    Thread.Launch([] { throw std::runtime_error("writer failed"); });
    Thread.Join();
    EXPECT_THROW(
        {
            try {
                Thread.RaiseFailure();
            } catch (const std::runtime_error& Error) {
                EXPECT_STREQ(Error.what(), "writer failed");
                throw;
            }
        },
        std::runtime_error);
    Thread.Launch([] {});
    Thread.Join();
    Thread.RaiseFailure();
}

TEST(Thread, TheDestructorWaitsForTheProcedure) {
    std::atomic<bool> Release{false};
    std::atomic<bool> Returned{false};
    {
        TThread Thread;
        Thread.Launch([&] {
            while (!Release) std::this_thread::yield();
            Returned = true;
        });
        Release = true;
    }
    EXPECT_TRUE(Returned);
}

}  // namespace
}  // namespace zeridez
