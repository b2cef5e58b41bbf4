/*
 * Runs procedures on reusable worker threads, steered by one atomic state per task. The first Run
 * creates the thread; later ones turn idle back to busy, which the thread polls for between 1 ms
 * sleeps. Callers set the procedure, run, wait, then raise any stored exception, and must wait
 * before setting or running again.
 */
#include "driver/Task.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <system_error>

namespace zeridez {

void SleepMs(int32_t Milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns; an interrupted sleep resumes with the remainder
    // nanosleep stored back.
    timespec Interval{Milliseconds / 1000, static_cast<long>(Milliseconds % 1000) * 1000000L};
    while (nanosleep(&Interval, &Interval) != 0 && errno == EINTR) {
    }
}

void RunPass(const TTaskArray& Tasks, const std::function<void()>& Proc) {
    for (const auto& Task : Tasks) {
        Task->SetProc(Proc);
        Task->Run();
    }
    WaitForAll(Tasks, static_cast<int32_t>(Tasks.size()) - 1);
}

int32_t ProcessorCount() {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
        const int Count = CPU_COUNT(&Set);
        if (Count > 0) return Count;
    }
    return 1;
}

TTask::TTask() = default;

TTask::~TTask() {
    if (!Started) return;
    // Owners wait before destroying; waiting again keeps the stop mark from
    // racing a procedure that is still running while an error unwinds.
    WaitFor();
    State.store(StateStopping, std::memory_order_release);
    pthread_join(Thread, nullptr);
}

void TTask::SetProc(std::function<void()> NewProc) { Proc = std::move(NewProc); }

void TTask::Run() {
    Failure = nullptr;
    const uint8_t Old = State.load(std::memory_order_acquire);
    // Publishes Proc and the cleared Failure to the thread; set before the thread exists, so a
    // WaitFor right after Run cannot return early.
    State.store(StateBusy, std::memory_order_release);
    if (Old == StateIdle) return;  // the idle loop sees the busy mark by itself
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setstacksize(&Attributes, StackSize);
    const int Error = pthread_create(&Thread, &Attributes, &TTask::Body, this);
    pthread_attr_destroy(&Attributes);
    if (Error != 0) {
        // Left busy, the state would keep WaitFor looping for a thread that never started.
        State.store(StateNew, std::memory_order_release);
        throw std::system_error(Error, std::generic_category(), "Unable to start a worker thread");
    }
    Started = true;
}

void TTask::WaitFor() const {
    while (State.load(std::memory_order_acquire) == StateBusy) SleepMs(1);
}

void TTask::RaiseFailure() const {
    if (Failure) std::rethrow_exception(Failure);
}

void* TTask::Body(void* Self) {
    auto& Task = *static_cast<TTask*>(Self);
    while (Task.State.load(std::memory_order_acquire) != StateStopping) {
        Task.State.store(StateBusy, std::memory_order_release);
        try {
            if (Task.Proc) Task.Proc();
        } catch (...) {
            Task.Failure = std::current_exception();
        }
        // Stored after Failure, so whoever sees idle also sees the exception.
        Task.State.store(StateIdle, std::memory_order_release);
        while (Task.State.load(std::memory_order_acquire) == StateIdle) SleepMs(1);
    }
    return nullptr;
}

void WaitForAll(const TTaskArray& Tasks, int32_t HighIndex) {
    // Tasks 0 to HighIndex all finish before a failure is rethrown, so none of them still runs
    // while it unwinds; the lowest failed index wins.
    for (int32_t I = 0; I <= HighIndex; ++I) Tasks[static_cast<size_t>(I)]->WaitFor();
    for (int32_t I = 0; I <= HighIndex; ++I) Tasks[static_cast<size_t>(I)]->RaiseFailure();
}

}  // namespace zeridez
