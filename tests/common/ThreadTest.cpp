// Joinable threads: a procedure runs once per launch and its failure
// reaches the joining thread, whether system threads end with their
// procedure or are kept for later launches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/Thread.h"

namespace zeridez {
namespace {

class Threads : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { TThread::KeepJoinedThreads(GetParam()); }
    void TearDown() override { TThread::KeepJoinedThreads(false); }
};

INSTANTIATE_TEST_SUITE_P(SystemThreads, Threads, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Kept" : "Ended"; });

TEST_P(Threads, JoiningAThreadNeverLaunchedReturnsAtOnce) {
    TThread Thread;
    EXPECT_FALSE(Thread.Launched());
    Thread.Join();
    Thread.RaiseFailure();
}

TEST_P(Threads, EachLaunchRunsTheProcedureOnceAndAJoinedThreadLaunchesAgain) {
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

TEST_P(Threads, AFailureIsRethrownAfterTheJoinAndClearedByTheNextLaunch) {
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

TEST_P(Threads, TheDestructorWaitsForTheProcedure) {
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

TEST_P(Threads, ThreadsRunningAtOnceEachRunTheirOwnProcedure) {
    // Two at once need two system threads, kept or not: one waits for the
    // other's procedure to have started.
    for (int Round = 0; Round < 3; ++Round) {
        std::atomic<bool> FirstStarted{false};
        std::atomic<bool> SecondSawIt{false};
        TThread First, Second;
        std::atomic<bool> Release{false};
        First.Launch([&] {
            FirstStarted = true;
            while (!Release) std::this_thread::yield();
        });
        Second.Launch([&] {
            while (!FirstStarted) std::this_thread::yield();
            SecondSawIt = true;
            Release = true;
        });
        Second.Join();
        First.Join();
        EXPECT_TRUE(SecondSawIt);
    }
}

TEST(KeptThreads, AJoinedThreadsSystemThreadRunsTheNextLaunch) {
    // The kernel's thread id, since the library reuses its own handles.
    TThread::KeepJoinedThreads(true);
    pid_t Ran[2]{};
    for (pid_t& Place : Ran) {
        TThread Thread;
        Thread.Launch([&] { Place = gettid(); });
        Thread.Join();
    }
    TThread::KeepJoinedThreads(false);
    EXPECT_EQ(Ran[0], Ran[1]);
}

}  // namespace
}  // namespace zeridez
