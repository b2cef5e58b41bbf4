// TByteBudget: bytes held against a limit, for a thread that makes data
// faster than the rest of its pipeline lets it go.
//
// A taker blocks in `Take` until its bytes fit, the threads that let the
// data go `Return` them and wake it, and `Stop` wakes every taker for good.
// The limit is Fixed bytes plus Scale times the largest block held (or being
// taken), so that blocks larger than Fixed still flow Scale at a time; with
// Scale 0 it is Fixed alone.  Bytes taken as a block (`TakeBlock`) widen the
// limit while they are held; other bytes only fill it.
//
// A taker that holds everything held is admitted whatever it asks, since no
// one else holds bytes that could come back to it.  Who holds what is told
// by a share: the caller's own count of its bytes here, which only `Take`
// and `Return` change, under the budget's lock.  Without a share the taker
// holds nothing, so it is admitted at once when nothing is held.
//
// The budget's lock is its own and is held only inside its calls; a return
// wakes a taker only when one waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace zeridez {

class TByteBudget {
public:
    explicit TByteBudget(int64_t FixedBytes, int64_t BlockScale = 0) : Fixed(FixedBytes), Scale(BlockScale) {}
    TByteBudget(const TByteBudget&) = delete;
    TByteBudget& operator=(const TByteBudget&) = delete;

    // Waits until Bytes fit, then holds them (adding them to Share); false,
    // holding nothing, once the budget is stopped.
    bool Take(int64_t Bytes, int64_t* Share = nullptr) { return Admit(Bytes, Share, false); }
    bool TakeBlock(int64_t Bytes) { return Admit(Bytes, nullptr, true); }
    // Holds Bytes only if they fit now, without waiting.
    bool TryTake(int64_t Bytes, int64_t* Share = nullptr);

    // Bytes taken before, as they were taken.
    void Return(int64_t Bytes, int64_t* Share = nullptr) { Release(Bytes, Share, false); }
    void ReturnBlock(int64_t Bytes) { Release(Bytes, nullptr, true); }

    // Every waiting and later `Take` returns false.
    void Stop();

    int64_t Held() const;
    // Takers blocked in `Take` now.
    int32_t Waiters() const;

private:
    bool Admit(int64_t Bytes, int64_t* Share, bool Block);
    void Release(int64_t Bytes, int64_t* Share, bool Block);
    bool Fits(int64_t Bytes, const int64_t* Share, bool Block) const;

    const int64_t Fixed;
    const int64_t Scale;
    mutable std::mutex Lock;
    std::condition_variable Freed;
    // Under Lock.
    int64_t Used = 0;
    std::multiset<int64_t> Blocks;
    int32_t Waiting = 0;
    bool Stopped = false;
};

}  // namespace zeridez
