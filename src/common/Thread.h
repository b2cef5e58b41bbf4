// TThread: one procedure on a thread of its own, launched once and joined.
//
// What the procedure throws is kept, not lost with the thread: `Join` waits
// for it to return, and `RaiseFailure` rethrows it on the joining thread,
// where it ends the program like any other error.  A thread that is never
// launched costs nothing; one that is still running when its owner goes is
// joined by the destructor, so owners stop it first.
//
// A process that runs many short modes one after another (a fuzzer runs two
// for every input) may ask for joined threads to be kept: the system thread
// then parks after its procedure instead of ending, and the next launch
// anywhere in the process runs on a parked one.  Starting a thread under the
// sanitizers costs more than a small run's work.  The programs never ask.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <pthread.h>

namespace zeridez {

class TThread {
public:
    // The stack of every thread the program starts.
    static constexpr size_t StackSize = 0x400000;

    TThread() = default;
    ~TThread() { Join(); }
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Proc; only while not launched (or joined again).  Throws if no
    // thread could be started, and then nothing runs.
    void Launch(std::function<void()> Proc);
    // Returns once the procedure has returned; at once if none was launched.
    void Join();
    // Rethrows what the joined procedure threw, if anything.
    void RaiseFailure() const;

    bool Launched() const { return Running; }

    // From now on (or no longer), joined threads park for later launches.
    // Threads parked already stay parked, unused once it is off.
    static void KeepJoinedThreads(bool Keep);

    // A kept system thread (Thread.cpp).
    struct TCarrier;

private:
    static void* Body(void* Self);
    static void* Carry(void* Carrier);
    static void RunProc(TThread& Thread);

    std::function<void()> Proc;
    std::exception_ptr Failure;
    pthread_t Handle{};
    TCarrier* Carrier = nullptr;  // the parked system thread it runs on, if kept
    bool Running = false;
};

}  // namespace zeridez
