#include "common/Thread.h"

#include <system_error>
#include <utility>

namespace zeridez {

void TThread::Launch(std::function<void()> NewProc) {
    Proc = std::move(NewProc);
    Failure = nullptr;
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setstacksize(&Attributes, StackSize);
    const int Error = pthread_create(&Handle, &Attributes, &TThread::Body, this);
    pthread_attr_destroy(&Attributes);
    if (Error != 0) throw std::system_error(Error, std::generic_category(), "Unable to start a worker thread");
    Running = true;
}

void TThread::Join() {
    if (!Running) return;
    pthread_join(Handle, nullptr);
    Running = false;
}

void TThread::RaiseFailure() const {
    if (Failure) std::rethrow_exception(Failure);
}

void* TThread::Body(void* Self) {
    auto& Thread = *static_cast<TThread*>(Self);
    try {
        Thread.Proc();
    } catch (...) {
        // Read only after the join, which orders this write before it.
        Thread.Failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace zeridez
