// TTask: a long-lived worker thread that runs one stored procedure per start.
//
// All parallel work runs on a few tasks created once per mode and restarted for
// every unit of work.  `State` is the handshake, guarded by one mutex per task
// and signalled through one condition variable: the owner stores busy in `Run`
// and wakes the thread; the thread runs the procedure, stores idle and wakes
// anyone in `WaitFor`.  Both sides block while they have nothing to do, so an
// idle task costs no processor time at all.  The mutex orders everything the
// procedure wrote before its idle mark before an owner that saw the mark.
//
//   state     0 new      created, thread not started yet
//             1 busy     the procedure runs or is about to
//             2 idle     the procedure returned; waiting for the next Run
//             3 stopping the thread is to leave its loop
//
// The thread itself is started on the first `Run`, with a stack of
// `StackSize` bytes, so a task that is never run never has a thread.
//
// A procedure that throws does not leave its task busy for ever: the task keeps
// the exception, goes idle, and `WaitForAll` (or `RaiseFailure`) rethrows it on
// the owner's thread, where it ends the program like any other error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace zeridez {

class TTask {
public:
    enum : uint8_t { StateNew = 0, StateBusy = 1, StateIdle = 2, StateStopping = 3 };
    static constexpr size_t StackSize = 0x400000;

    TTask();
    ~TTask();
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // Only while the task is new or idle; the procedure stays for later runs.
    void SetProc(std::function<void()> Proc);
    // Starts the stored procedure once.  Only while new or idle.
    void Run();
    // Returns once the task is no longer busy.
    void WaitFor() const;
    // Rethrows what the last run's procedure threw, if anything.
    void RaiseFailure() const;

    uint8_t GetState() const;

private:
    static void* Body(void* Self);

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    uint8_t State = StateNew;
    std::function<void()> Proc;
    std::exception_ptr Failure;
    pthread_t Thread{};
    bool Started = false;
};

using TTaskArray = std::vector<std::unique_ptr<TTask>>;

// Waits for every task in order; then rethrows the first failure in index
// order.  Waiting for all first means no task is left running when the
// failure unwinds the owner.
void WaitForAll(const TTaskArray& Tasks);

}  // namespace zeridez
