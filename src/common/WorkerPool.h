// TWorkerPool: the worker tasks of a mode, one buffer per worker.
//
// A pass starts every task on one procedure, which first claims its worker
// index and with it buffer w of `WorkerBuffers`, its alone until the pass
// ends.  The pipelines of both modes run one pass for the whole run (`Start`
// at the beginning, `Wait` once their workers were told to leave), in which
// each worker takes jobs from the pipeline's queue; `zeridez-db` and the
// benchmarks run a pass per list of jobs (`RunPass`), each worker claiming
// the next job through a shared `TClaimCounter` until the counter runs past
// the list.  Outside a pass no worker touches its buffer, so the owner may
// use buffer 0 itself.
//
// The buffers are declared before the tasks, so the tasks are destroyed
// first and no worker outlives the buffer it writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/Task.h"

namespace zeridez {

// Hands out the indices 0, 1, 2, ... once each, to any number of threads.
class TClaimCounter {
public:
    void Reset() { Next.store(0, std::memory_order_relaxed); }
    int64_t Claim() { return Next.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> Next{0};
};

template <typename TBuffer>
class TWorkerPool {
public:
    using TWorkerProc = std::function<void(int32_t Worker, TBuffer& Buffer)>;

    // At least one worker, whatever Workers says: buffer 0 always exists.
    explicit TWorkerPool(int32_t Workers) {
        for (int32_t I = 0; I < (Workers > 1 ? Workers : 1); ++I) {
            WorkerBuffers.push_back(std::make_unique<TBuffer>());
            Tasks.push_back(std::make_unique<TTask>());
        }
    }

    int32_t Size() const { return static_cast<int32_t>(Tasks.size()); }
    TBuffer& Buffer(int32_t Worker) { return *WorkerBuffers[static_cast<size_t>(Worker)]; }

    // Starts Proc on every worker and returns at once; `Wait` ends the pass.
    void Start(TWorkerProc Proc) {
        WorkerCounter.store(0, std::memory_order_relaxed);
        Pass = std::move(Proc);
        for (const auto& Task : Tasks) {
            Task->SetProc([this] {
                const int32_t Worker = WorkerCounter.fetch_add(1, std::memory_order_relaxed);
                Pass(Worker, Buffer(Worker));
            });
            Task->Run();
        }
    }

    // Waits for every worker, then rethrows the first failure in worker order.
    void Wait() { WaitForAll(Tasks); }

    void RunPass(TWorkerProc Proc) {
        Start(std::move(Proc));
        Wait();
    }

    // Frees buffer i, then task i, for every i; the pool is empty afterwards.
    void Release() {
        for (size_t I = 0; I < Tasks.size(); ++I) {
            WorkerBuffers[I].reset();
            Tasks[I].reset();
        }
        WorkerBuffers.clear();
        Tasks.clear();
    }

private:
    std::vector<std::unique_ptr<TBuffer>> WorkerBuffers;
    std::atomic<int32_t> WorkerCounter{0};
    TWorkerProc Pass;
    // Last, so that they are destroyed first.
    TTaskArray Tasks;
};

}  // namespace zeridez
