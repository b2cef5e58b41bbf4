#include "common/Thread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace zeridez {

// A system thread that outlives the procedures it runs: it waits for an
// owner, runs the owner's procedure, marks it done and waits again.  The
// carrier's lock orders the procedure's writes (and its failure) before
// the joiner that saw the done mark.
struct TThread::TCarrier {
    std::mutex Lock;
    std::condition_variable Wake;
    TThread* Owner = nullptr;  // set by the launch, cleared when its procedure returned
    bool Done = false;
};

namespace {

std::atomic<bool> Keeping{false};

// Carriers waiting for a launch.  Never destroyed: parked threads wait on
// their carriers until the process ends.
struct TParked {
    std::mutex Lock;
    std::vector<TThread::TCarrier*> Idle;
};

TParked& Parked() {
    static auto* Stock = new TParked;
    return *Stock;
}

pthread_t StartSystemThread(void* (*Entry)(void*), void* Argument, bool Detached) {
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setstacksize(&Attributes, TThread::StackSize);
    if (Detached) pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    pthread_t Handle{};
    const int Error = pthread_create(&Handle, &Attributes, Entry, Argument);
    pthread_attr_destroy(&Attributes);
    if (Error != 0) throw std::system_error(Error, std::generic_category(), "Unable to start a worker thread");
    return Handle;
}

}  // namespace

void TThread::KeepJoinedThreads(bool Keep) { Keeping.store(Keep, std::memory_order_relaxed); }

void TThread::Launch(std::function<void()> NewProc) {
    Proc = std::move(NewProc);
    Failure = nullptr;
    if (!Keeping.load(std::memory_order_relaxed)) {
        Handle = StartSystemThread(&TThread::Body, this, false);
        Running = true;
        return;
    }
    TCarrier* Taken = nullptr;
    {
        TParked& Stock = Parked();
        std::lock_guard<std::mutex> Guard(Stock.Lock);
        if (!Stock.Idle.empty()) {
            Taken = Stock.Idle.back();
            Stock.Idle.pop_back();
        }
    }
    if (!Taken) {
        auto Made = std::make_unique<TCarrier>();
        StartSystemThread(&TThread::Carry, Made.get(), true);
        Taken = Made.release();
    }
    {
        std::lock_guard<std::mutex> Guard(Taken->Lock);
        Taken->Owner = this;
        Taken->Done = false;
    }
    Taken->Wake.notify_all();
    Carrier = Taken;
    Running = true;
}

void TThread::Join() {
    if (!Running) return;
    if (Carrier) {
        {
            std::unique_lock<std::mutex> Guard(Carrier->Lock);
            Carrier->Wake.wait(Guard, [this] { return Carrier->Done; });
        }
        TParked& Stock = Parked();
        std::lock_guard<std::mutex> Guard(Stock.Lock);
        Stock.Idle.push_back(Carrier);
        Carrier = nullptr;
    } else {
        pthread_join(Handle, nullptr);
    }
    Running = false;
}

void TThread::RaiseFailure() const {
    if (Failure) std::rethrow_exception(Failure);
}

void TThread::RunProc(TThread& Thread) {
    try {
        Thread.Proc();
    } catch (...) {
        // Read only after the join, which orders this write before it.
        Thread.Failure = std::current_exception();
    }
}

void* TThread::Body(void* Self) {
    RunProc(*static_cast<TThread*>(Self));
    return nullptr;
}

void* TThread::Carry(void* Self) {
    auto& Carrier = *static_cast<TCarrier*>(Self);
    std::unique_lock<std::mutex> Guard(Carrier.Lock);
    for (;;) {
        Carrier.Wake.wait(Guard, [&] { return Carrier.Owner != nullptr; });
        TThread* Owner = Carrier.Owner;
        Guard.unlock();
        RunProc(*Owner);
        Guard.lock();
        Carrier.Owner = nullptr;
        Carrier.Done = true;
        Carrier.Wake.notify_all();
    }
}

}  // namespace zeridez
