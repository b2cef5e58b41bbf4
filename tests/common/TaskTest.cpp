// Worker tasks: restartable threads whose failures reach their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <stdexcept>
#include <vector>

#include "common/Process.h"
#include "common/Task.h"
#include "common/WorkerPool.h"

namespace zeridez {
namespace {

// Drives single tasks, arrays of tasks and worker pools on real threads and checks what the owner
// sees afterwards. The tests share no state; inside each one the procedures record their runs or
// throw, and the records are read once WaitFor, WaitForAll or RunPass has ended. The order is to
// set a procedure, run it, and wait before reading its results or setting another.
TEST(Task, WaitingOnNothingReturnsAtOnce) {
    TTask Task;
    Task.WaitFor();
    EXPECT_EQ(Task.GetState(), TTask::StateNew);
    TTaskArray None;
    WaitForAll(None);
}

TEST(Task, NeverRunTaskIsDestroyedWithoutRunningItsProcedure) {
    bool Ran = false;
    {
        // The inner scope ends the task before Ran is checked, so a run started by the destructor
        // would show.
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
    // The task is idle here, so replacing the procedure can't meet a run in progress. First
    // staying at 3 shows that the old one is no longer called.
    Task.SetProc([&] { ++Second; });
    Task.Run();
    Task.WaitFor();
    EXPECT_EQ(First, 3);
    EXPECT_EQ(Second, 1);
}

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
        WaitForAll(Tasks);
        FAIL() << "failure lost";
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ(Error.what(), "worker failed");
    }
    EXPECT_EQ(Finished, 2);  // the others ran to their end before the rethrow
    Tasks[1]->SetProc([&] { ++Finished; });
    Tasks[1]->Run();
    WaitForAll(Tasks);  // a later clean run reports nothing
    EXPECT_EQ(Finished, 3);
}

TEST(WorkerPool, ClaimsEveryRowOnceGivesEachWorkerItsOwnBufferAndSurplusWorkersReturn) {
    TWorkerPool<int> Pool(8);
    for (int32_t Rows : {0, 1, 5, 100}) {
        TClaimCounter RowCounter;
        std::vector<std::atomic<int>> Claims(static_cast<size_t>(Rows));
        std::vector<std::atomic<int>> Workers(static_cast<size_t>(Pool.Size()));
        std::vector<std::atomic<int*>> BufferOf(static_cast<size_t>(Pool.Size()));
        Pool.RunPass([&](int32_t Worker, int& Buffer) {
            ++Workers[static_cast<size_t>(Worker)];
            BufferOf[static_cast<size_t>(Worker)] = &Buffer;
            // A worker claims until it gets a number at or past Rows, so with 5 rows and 8 workers
            // at least three count no row and simply return.
            for (int64_t Row; (Row = RowCounter.Claim()) < Rows;) ++Claims[static_cast<size_t>(Row)];
        });
        for (auto& Claim : Claims) EXPECT_EQ(Claim, 1) << Rows << " rows";
        for (int32_t Worker = 0; Worker < Pool.Size(); ++Worker) {
            EXPECT_EQ(Workers[static_cast<size_t>(Worker)], 1);
            EXPECT_EQ(BufferOf[static_cast<size_t>(Worker)], &Pool.Buffer(Worker));
        }
    }
}

TEST(WorkerPool, AFailingWorkerEndsThePassWithItsFailureAfterTheOthersReturn) {
    TWorkerPool<int> Pool(4);
    std::atomic<int> Returned{0};
    EXPECT_THROW(Pool.RunPass([&](int32_t Worker, int&) {
        if (Worker == 2) throw std::runtime_error("worker failed");
        ++Returned;
    }),
                 std::runtime_error);
    EXPECT_EQ(Returned, 3);
    Pool.RunPass([&](int32_t, int&) { ++Returned; });  // the pool stays usable
    // Three returns from the failed pass plus four from the clean one.
    EXPECT_EQ(Returned, 7);
}

TEST(WorkerPool, HasOneWorkerWhateverTheCountSays) {
    for (int32_t Count : {-3, 0, 1}) EXPECT_EQ(TWorkerPool<int>(Count).Size(), 1);
}

TEST(Task, AnIdleTaskUsesNoProcessorTime) {
    TWorkerPool<int> Pool(8);
    Pool.RunPass([](int32_t, int&) {});  // threads exist and wait for work
    timespec Before{}, After{};
    // This clock adds up the processor time of all the process's threads, so the waiting pool
    // threads are included and this thread's own sleep costs next to nothing.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &After);
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s it is
    // 1 - 0.8 = 0.2.
    const double Used = double(After.tv_sec - Before.tv_sec) + double(After.tv_nsec - Before.tv_nsec) / 1e9;
    // Polling every millisecond on eight threads costs far more than this.
    EXPECT_LT(Used, 0.02);
}

TEST(Task, ProcessorCountIsAtLeastOne) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
}  // namespace zeridez
