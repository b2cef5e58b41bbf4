/*
 * Counts held bytes under one mutex and parks takers on a condition variable until their request
 * fits. Admit and TryTake both decide through Fits, which takes no lock itself and so needs Lock
 * held. Release undoes their counts and wakes the waiters, which test again.
 */
#include "common/ByteBudget.h"

#include <algorithm>

namespace zeridez {

bool TByteBudget::Fits(int64_t Bytes, const int64_t* Share, bool Block) const {
    if (Used == (Share ? *Share : 0)) return true;
    const int64_t Largest = Blocks.empty() ? 0 : *Blocks.rbegin();
    // With Fixed 100, Scale 2 and an 80-byte block held, taking a 90-byte block fits, since 170 <=
    // 100 + 2 * 90.
    return Used + Bytes <= Fixed + Scale * std::max(Largest, Block ? Bytes : 0);
}

bool TByteBudget::Admit(int64_t Bytes, int64_t* Share, bool Block) {
    std::unique_lock<std::mutex> Guard(Lock);
    while (!Stopped && !Fits(Bytes, Share, Block)) {
        ++Waiting;
        Freed.wait(Guard);
        --Waiting;
    }
    if (Stopped) return false;
    Used += Bytes;
    if (Share) *Share += Bytes;
    if (Block) Blocks.insert(Bytes);
    return true;
}

bool TByteBudget::TryTake(int64_t Bytes, int64_t* Share) {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Stopped || !Fits(Bytes, Share, false)) return false;
    Used += Bytes;
    if (Share) *Share += Bytes;
    return true;
}

void TByteBudget::Release(int64_t Bytes, int64_t* Share, bool Block) {
    bool Wake = false;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Used -= Bytes;
        if (Share) *Share -= Bytes;
        // Erasing by iterator drops one entry; erasing by value would drop every held block of
        // this size.
        if (Block) Blocks.erase(Blocks.find(Bytes));
        Wake = Waiting > 0;
    }
    // After the lock: a taker woken under it would only block on it again.
    if (Wake) Freed.notify_all();
}

void TByteBudget::Stop() {
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // Set under the lock, so that a taker cannot miss it between its test and its wait.
        Stopped = true;
    }
    Freed.notify_all();
}

int64_t TByteBudget::Held() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return Used;
}

int32_t TByteBudget::Waiters() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return Waiting;
}

}  // namespace zeridez
