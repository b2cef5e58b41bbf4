// Worker tasks: restartable threads whose failures reach their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "driver/Task.h"

namespace zeridez {
namespace {

// Drives worker tasks through storing a procedure, running it and waiting for it, then checks the
// state or the counters that the procedures changed. The procedures write into locals of the test
// by reference, so each test that runs a task waits for it before reading those locals. WaitForAll
// takes the index of the last task rather than a count, which is why an empty array goes with -1.
// The pool test adds shared atomic counters from which workers draw their own number and their
// rows.
TEST(Task, WaitingOnNothingReturnsAtOnce) {
    TTask Task;
    Task.WaitFor();
    EXPECT_EQ(Task.GetState(), TTask::StateNew);
    TTaskArray None;
    WaitForAll(None, -1);
}

TEST(Task, NeverRunTaskIsDestroyedWithoutRunningItsProcedure) {
    bool Ran = false;
    {
        TTask Task;
        Task.SetProc([&] { Ran = true; });
    }
    EXPECT_FALSE(Ran);
}

TEST(Task, EveryRunRunsTheStoredProcedureOnce) {
    TTask Task;
    int First = 0, Second = 0;
    Task.SetProc([&] { ++First; });
    for (int I = 0; I < 3; ++I) {
        Task.Run();
        Task.WaitFor();
        EXPECT_EQ(Task.GetState(), TTask::StateIdle);
    }
    Task.SetProc([&] { ++Second; });
    Task.Run();
    Task.WaitFor();
    EXPECT_EQ(First, 3);
    EXPECT_EQ(Second, 1);
}

// Only the middle task throws, so its exception must cross from the worker thread to the thread
// that calls WaitForAll.
TEST(Task, AFailingProcedureReachesTheOwnerAndTheTaskStaysUsable) {
    TTaskArray Tasks;
    for (int I = 0; I < 3; ++I) Tasks.push_back(std::make_unique<TTask>());
    std::atomic<int> Finished{0};
    for (size_t I = 0; I < Tasks.size(); ++I) {
        Tasks[I]->SetProc([&, I] {
            if (I == 1) throw std::runtime_error("worker failed");
            ++Finished;
        });
        Tasks[I]->Run();
    }
    try {
        WaitForAll(Tasks, 2);
        FAIL() << "failure lost";
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ(Error.what(), "worker failed");
    }
    EXPECT_EQ(Finished, 2);  // the others ran to their end before the rethrow
    Tasks[1]->SetProc([&] { ++Finished; });
    Tasks[1]->Run();
    WaitForAll(Tasks, 2);  // a later clean run reports nothing
    EXPECT_EQ(Finished, 3);
}

TEST(Task, PoolClaimsEveryRowOnceAndSurplusWorkersReturn) {
    for (int32_t Rows : {0, 1, 5, 100}) {
        TTaskArray Tasks;
        for (int I = 0; I < 8; ++I) Tasks.push_back(std::make_unique<TTask>());
        // Both counters start at -1 because they are incremented before use, so the first number
        // drawn is 0.
        std::atomic<int32_t> WorkerCounter{-1}, RowCounter{-1};
        std::vector<std::atomic<int>> Claims(static_cast<size_t>(Rows));
        std::vector<std::atomic<int>> Workers(Tasks.size());
        for (auto& Task : Tasks) {
            Task->SetProc([&] {
                const int32_t Worker = ++WorkerCounter;
                ++Workers[static_cast<size_t>(Worker)];
                // A worker leaves when its draw reaches Rows. With 5 rows and 8 workers, 13 draws
                // take RowCounter from -1 to 12: five claim rows 0 to 4, and each worker ends on
                // one surplus draw.
                for (int32_t Row; (Row = ++RowCounter) < Rows;) ++Claims[static_cast<size_t>(Row)];
            });
            Task->Run();
        }
        WaitForAll(Tasks, static_cast<int32_t>(Tasks.size()) - 1);
        for (auto& Claim : Claims) EXPECT_EQ(Claim, 1) << Rows << " rows";
        for (auto& Worker : Workers) EXPECT_EQ(Worker, 1);
    }
}

TEST(Task, ProcessorCountIsAtLeastOne) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
}  // namespace zeridez
