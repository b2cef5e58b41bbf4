// The largest-first queue: the order in which jobs come out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/LargestFirst.h"

namespace zeridez {
namespace {

// Checks the order by pushing pairs of size and item into a queue and popping until it is empty.
// The items are distinct numbers, so that equal sizes can still be told apart in the result.
struct TOrderCase {
    const char* Name;
    std::vector<std::pair<int64_t, int>> Pushed;  // size, name of the item
    std::vector<int> Popped;
};

class LargestFirstOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(LargestFirstOrder, LargestFirstTiesInArrivalOrder) {
    TLargestFirst<int> Queue;
    for (const auto& [Size, Item] : GetParam().Pushed) Queue.Push(Size, Item);
    EXPECT_EQ(Queue.Count(), GetParam().Pushed.size());
    std::vector<int> Popped;
    while (!Queue.Empty()) Popped.push_back(Queue.Pop());
    EXPECT_EQ(Popped, GetParam().Popped);
}

// In TiesAmongOthers the two of size 9 come first as 2, 4, then the two of size 2 as 1, 3, then 5
// with size 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargestFirstOrder,
    ::testing::Values(TOrderCase{"Empty", {}, {}}, TOrderCase{"Ascending", {{1, 1}, {2, 2}, {3, 3}}, {3, 2, 1}},
                      TOrderCase{"AllEqualComeOutAsQueued", {{5, 1}, {5, 2}, {5, 3}, {5, 4}}, {1, 2, 3, 4}},
                      TOrderCase{"TiesAmongOthers", {{2, 1}, {9, 2}, {2, 3}, {9, 4}, {0, 5}}, {2, 4, 1, 3, 5}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// If arrival were numbered by the current length, items 2 and 3 would both get 1 here and their
// order would be open.
TEST(LargestFirst, ArrivalCountsAcrossPopsSoALaterEqualItemWaits) {
    TLargestFirst<int> Queue;
    Queue.Push(4, 1);
    Queue.Push(4, 2);
    EXPECT_EQ(Queue.Pop(), 1);
    Queue.Push(4, 3);  // queued after 2, though 1 is gone
    Queue.Push(7, 4);
    EXPECT_EQ(Queue.Pop(), 4);
    EXPECT_EQ(Queue.Pop(), 2);
    EXPECT_EQ(Queue.Pop(), 3);
}

}  // namespace
}  // namespace zeridez
