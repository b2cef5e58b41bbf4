/*
 * Runs a stored procedure on a thread that the first Run creates and later ones wake. Run marks
 * the task busy, Body calls the procedure and marks it idle, and State and Failure pass between
 * the two sides under Lock. An owner sets the procedure, runs, waits, and then asks for the
 * failure.
 */
#include "common/Task.h"

#include <system_error>

namespace zeridez {

TTask::TTask() = default;

TTask::~TTask() {
    if (!Started) return;
    // Owners wait before destroying; waiting again keeps the stop mark from
    // racing a procedure that is still running while an error unwinds.
    WaitFor();
    {
        std::lock_guard<std::mutex> Guard(Lock);
        State = StateStopping;
    }
    Changed.notify_all();
    pthread_join(Thread, nullptr);
}

// Written without Lock, which is why the task must not be busy: the thread reads Proc while it
// runs.
void TTask::SetProc(std::function<void()> NewProc) { Proc = std::move(NewProc); }

uint8_t TTask::GetState() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return State;
}

void TTask::Run() {
    uint8_t Old;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Failure = nullptr;
        // The old state tells whether a thread already sits in Body or has to be created. Busy is
        // stored before either, so a WaitFor right after Run cannot return early.
        Old = State;
        State = StateBusy;
    }
    if (Old == StateIdle) {
        Changed.notify_all();  // the idle thread waits for the busy mark
        return;
    }
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setstacksize(&Attributes, StackSize);
    const int Error = pthread_create(&Thread, &Attributes, &TTask::Body, this);
    pthread_attr_destroy(&Attributes);
    if (Error != 0) {
        std::lock_guard<std::mutex> Guard(Lock);
        // Without this the task would stay busy with no thread to end it, and WaitFor, which the
        // owner may still call, would never return.
        State = StateNew;
        throw std::system_error(Error, std::generic_category(), "Unable to start a worker thread");
    }
    Started = true;
}

void TTask::WaitFor() const {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [this] { return State != StateBusy; });
}

void TTask::RaiseFailure() const {
    std::exception_ptr Kept;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Kept = Failure;
    }
    if (Kept) std::rethrow_exception(Kept);
}

void* TTask::Body(void* Self) {
    auto& Task = *static_cast<TTask*>(Self);
    std::unique_lock<std::mutex> Guard(Task.Lock);
    while (Task.State != StateStopping) {
        Guard.unlock();
        std::exception_ptr Thrown;
        try {
            if (Task.Proc) Task.Proc();
        } catch (...) {
            Thrown = std::current_exception();
        }
        Guard.lock();
        Task.Failure = Thrown;
        Task.State = StateIdle;
        Task.Changed.notify_all();
        // The wait releases Lock only once it is listening, so a Run or stop that follows the idle
        // mark at once is not missed.
        Task.Changed.wait(Guard, [&Task] { return Task.State != StateIdle; });
    }
    return nullptr;
}

void WaitForAll(const TTaskArray& Tasks) {
    for (const auto& Task : Tasks) Task->WaitFor();
    for (const auto& Task : Tasks) Task->RaiseFailure();
}

}  // namespace zeridez
