#include "common/Task.h"

namespace zeridez {

TTask::TTask() = default;

TTask::~TTask() {
    if (!Thread.Launched()) return;
    // Owners wait before destroying; waiting again keeps the stop mark from
    // racing a procedure that is still running while an error unwinds.
    WaitFor();
    {
        std::lock_guard<std::mutex> Guard(Lock);
        State = StateStopping;
    }
    Changed.notify_all();
    Thread.Join();
}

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
        Old = State;
        State = StateBusy;
    }
    if (Old == StateIdle) {
        Changed.notify_all();  // the idle thread waits for the busy mark
        return;
    }
    try {
        Thread.Launch([this] { Body(); });
    } catch (...) {
        std::lock_guard<std::mutex> Guard(Lock);
        State = StateNew;
        throw;
    }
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

void TTask::Body() {
    std::unique_lock<std::mutex> Guard(Lock);
    while (State != StateStopping) {
        Guard.unlock();
        std::exception_ptr Thrown;
        try {
            if (Proc) Proc();
        } catch (...) {
            Thrown = std::current_exception();
        }
        Guard.lock();
        Failure = Thrown;
        State = StateIdle;
        Changed.notify_all();
        Changed.wait(Guard, [this] { return State != StateIdle; });
    }
}

void WaitForAll(const TTaskArray& Tasks) {
    for (const auto& Task : Tasks) Task->WaitFor();
    for (const auto& Task : Tasks) Task->RaiseFailure();
}

}  // namespace zeridez
