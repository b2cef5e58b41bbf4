// The byte budget: who is admitted, who waits, and what wakes a waiter.
// A take that should wait is seen waiting through `Waiters`, never by time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteBudget.h"

namespace zeridez {
namespace {

// Runs Take on a thread of its own; returns true if it was admitted at once,
// false if it waited (it is then stopped, and the budget is spent).
bool AdmittedAtOnce(TByteBudget& Budget, const std::function<bool()>& Take) {
    // -1 means that the take has not come back yet, 0 that it was refused, 1 that it was admitted.
    std::atomic<int> Result{-1};
    std::thread Taker([&] { Result = Take() ? 1 : 0; });
    while (Result == -1 && Budget.Waiters() == 0) std::this_thread::yield();
    // Nothing returns bytes while this runs, so a take seen waiting stays at -1 until Stop below.
    const bool Waited = Result == -1;
    // Without this the waiting take would never end, and neither would the join.
    if (Waited) Budget.Stop();
    Taker.join();
    // The second condition keeps a take that was refused without waiting from passing as admitted.
    return !Waited && Result == 1;
}

struct TAdmitCase {
    const char* Name;
    int64_t Fixed;
    int64_t Scale;
    // Holds bytes before the take; Share is the taker's own.
    std::function<void(TByteBudget&, int64_t& Share)> Hold;
    // Runs on the taker's thread, but gets the same Share that Hold filled, so bytes held before
    // can count as the taker's own.
    std::function<bool(TByteBudget&, int64_t& Share)> Take;
    bool Admitted;
};

class ByteBudgetAdmits : public ::testing::TestWithParam<TAdmitCase> {};

TEST_P(ByteBudgetAdmits, ExactlyWhatFits) {
    const TAdmitCase& Case = GetParam();
    TByteBudget Budget(Case.Fixed, Case.Scale);
    int64_t Share = 0;
    Case.Hold(Budget, Share);
    // Read after Hold, so that the comparison below sees only what the stopped take might have
    // left behind.
    const int64_t Before = Budget.Held();
    EXPECT_EQ(AdmittedAtOnce(Budget, [&] { return Case.Take(Budget, Share); }), Case.Admitted);
    if (!Case.Admitted) {
        EXPECT_EQ(Budget.Held(), Before) << "a stopped take holds nothing";
    }
}

// Leaves Share out, so whatever is held counts as held by others, even in a case whose Hold filled
// Share.
auto Plain(int64_t Bytes) {
    return [Bytes](TByteBudget& Budget, int64_t&) { return Budget.Take(Bytes); };
}
auto Block(int64_t Bytes) {
    return [Bytes](TByteBudget& Budget, int64_t&) { return Budget.TakeBlock(Bytes); };
}
auto Shared(int64_t Bytes) {
    return [Bytes](TByteBudget& Budget, int64_t& Share) { return Budget.Take(Bytes, &Share); };
}

// The expected answers follow a limit of Fixed + Scale * the largest block held. With 10 and 2, a
// held block of 20 gives 10 + 2 * 20 = 50: 20 + 30 just fits, 20 + 31 waits. Hold runs on the
// test's own thread, where nothing could wake it, so its takes must all be admitted at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBudgetAdmits,
    ::testing::Values(
        TAdmitCase{"UpToTheLimit", 10, 0, [](TByteBudget& B, int64_t&) { B.Take(6); }, Plain(4), true},
        TAdmitCase{"OnePastTheLimitWaits", 10, 0, [](TByteBudget& B, int64_t&) { B.Take(6); }, Plain(5), false},
        TAdmitCase{"AnythingWhenNothingIsHeld", 10, 0, [](TByteBudget&, int64_t&) {}, Plain(1000), true},
        TAdmitCase{"AnythingWhenTheTakerHoldsAll", 10, 0, [](TByteBudget& B, int64_t& S) { B.Take(6, &S); },
                   Shared(1000), true},
        TAdmitCase{"NotWhenAnotherHoldsSome", 10, 0,
                   [](TByteBudget& B, int64_t& S) {
                       // Of the 7 bytes held only 6 are the taker's; the one byte left over is
                       // enough to make the large take wait.
                       B.Take(6, &S);
                       B.Take(1);
                   },
                   Shared(1000), false},
        TAdmitCase{"AReturnedShareNoLongerCounts", 10, 0,
                   [](TByteBudget& B, int64_t& S) {
                       // 6 + 3 stays within 10. Once the 6 are returned, the 3 left are all the
                       // taker's own.
                       B.Take(6);
                       B.Take(3, &S);
                       B.Return(6);
                   },
                   Shared(1000), true},
        TAdmitCase{"AHeldBlockWidensTheLimit", 10, 2, [](TByteBudget& B, int64_t&) { B.TakeBlock(20); }, Plain(30),
                   true},
        TAdmitCase{"ButOnlyByItsScale", 10, 2, [](TByteBudget& B, int64_t&) { B.TakeBlock(20); }, Plain(31), false},
        TAdmitCase{"ABlockWidensItForItself", 10, 2, [](TByteBudget& B, int64_t&) { B.TakeBlock(20); }, Block(30),
                   true},
        TAdmitCase{"PlainBytesDoNotWidenIt", 10, 2, [](TByteBudget& B, int64_t&) { B.Take(20); }, Plain(1), false},
        TAdmitCase{"AReturnedBlockNarrowsItAgain", 10, 2,
                   [](TByteBudget& B, int64_t&) {
                       // 20 + 25 fits under 50. With the block gone, 25 bytes are held against a
                       // limit of 10, so even one more waits.
                       B.TakeBlock(20);
                       B.Take(25);
                       B.ReturnBlock(20);
                   },
                   Plain(1), false},
        TAdmitCase{"TheLargestOfSeveralEqualBlocksStaysAfterOneGoes", 10, 2,
                   [](TByteBudget& B, int64_t&) {
                       // One block of 20 must still count after the other is returned: 20 + 30
                       // needs the limit of 50, and would wait at 10.
                       B.TakeBlock(20);
                       B.TakeBlock(20);
                       B.ReturnBlock(20);
                   },
                   Plain(30), true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ByteBudget, AWaiterIsAdmittedOnceEnoughIsReturned) {
    TByteBudget Budget(10);
    ASSERT_TRUE(Budget.Take(8));
    ASSERT_TRUE(Budget.Take(2));
    std::atomic<bool> Admitted{false};
    std::thread Taker([&] { Admitted = Budget.Take(5); });
    while (Budget.Waiters() == 0) std::this_thread::yield();
    Budget.Return(2);  // 8 + 5 still does not fit: it waits on
    // Now nothing is held and the 5 fit.
    Budget.Return(8);
    Taker.join();
    EXPECT_TRUE(Admitted);
    EXPECT_EQ(Budget.Held(), 5);
}

TEST(ByteBudget, AShareReturnedByAnotherThreadAdmitsItsHolder) {
    // The holder waits behind bytes that another thread returns for it.
    TByteBudget Budget(10);
    int64_t Share = 0;
    ASSERT_TRUE(Budget.Take(6, &Share));
    ASSERT_TRUE(Budget.Take(4));
    std::atomic<bool> Admitted{false};
    // 100 never fits in 10, so this can only be admitted once the taker's own 6 are all that is
    // held.
    std::thread Taker([&] { Admitted = Budget.Take(100, &Share); });
    while (Budget.Waiters() == 0) std::this_thread::yield();
    Budget.Return(4);
    Taker.join();
    EXPECT_TRUE(Admitted);
    // Share is a plain integer that the taker's thread changes, so it is read only after the join:
    // 6 + 100.
    EXPECT_EQ(Share, 106);
    EXPECT_EQ(Budget.Held(), 106);
}

TEST(ByteBudget, StopWakesEveryWaiterAndRefusesLaterTakes) {
    TByteBudget Budget(10);
    ASSERT_TRUE(Budget.Take(10));
    std::atomic<int> Refused{0};
    std::vector<std::thread> Takers;
    for (int I = 0; I < 3; ++I) Takers.emplace_back([&] { Refused += Budget.Take(1) ? 0 : 1; });
    while (Budget.Waiters() < 3) std::this_thread::yield();
    Budget.Stop();
    for (std::thread& Taker : Takers) Taker.join();
    EXPECT_EQ(Refused, 3);
    // Zero bytes would fit even in a full budget, so the refusal can only come from the stop.
    EXPECT_FALSE(Budget.Take(0));
    // The bytes taken before the stop stay held, and the three refused takes add nothing.
    EXPECT_EQ(Budget.Held(), 10);
}

}  // namespace
}  // namespace zeridez
