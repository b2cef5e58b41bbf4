// The candidate scan: sixteen positions at a time and one at a time must
// name the same positions, and the scan stays inside its limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/BiasedBytes.h"
#include "formats/CandidateScan.h"

namespace zeridez::formats_test {
namespace {

// Each position is asked again of the file cut short after it, where only
// the one-at-a-time test runs.
TEST(CandidateScan, TheMagicScanIsTheSameWhicheverWayItTests) {
    const fixture::TBytes File = BiasedBytes(400000, 1);
    const auto Size = static_cast<int64_t>(File.size());
    const struct {
        uint32_t Magic;
        uint32_t Mask;
    } Cases[] = {
        {0x184D0000, 0xFFFF0000}, {0x184C0000, 0xFFFF0000}, {0x184D2A50, 0xFFFFFFF0}, {0x09001804, 0xFFFFFFFF}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Magic);
        std::vector<int64_t> Fast;
        for (int64_t At = NextMagic(File.data(), 0, Size, Size, Case.Magic, Case.Mask); At < Size;
             At = NextMagic(File.data(), At + 1, Size, Size, Case.Magic, Case.Mask))
            Fast.push_back(At);
        std::vector<int64_t> Slow;
        for (int64_t At = 0; At < Size; ++At) {
            const int64_t Cut = std::min(Size, At + 19);
            if (NextMagic(File.data(), At, At + 1, Cut, Case.Magic, Case.Mask) == At) Slow.push_back(At);
        }
        EXPECT_GT(Fast.size(), 5u);
        EXPECT_EQ(Fast, Slow);
    }
}

TEST(CandidateScan, AnswersTheLimitWhenNothingPassesBeforeIt) {
    const fixture::TBytes File(4096, 0);
    const auto Pass = [](int64_t At) { return At == 3000; };
    const auto Lanes = [](const uint8_t* At) {
        static_cast<void>(At);
        return 0;
    };
    EXPECT_EQ(FirstCandidate(File.data(), 0, 2000, 4096, 8, Lanes, Pass), 2000);
    EXPECT_EQ(FirstCandidate(File.data(), 2990, 4096, 4096, 8, Lanes, Pass), 4096);
    // Near the end only the one-at-a-time test runs.
    EXPECT_EQ(FirstCandidate(File.data(), 2990, 4096, 3010, 8, Lanes, Pass), 3000);
    const auto Every = [](const uint8_t*) { return 0xFFFF; };
    EXPECT_EQ(FirstCandidate(File.data(), 100, 4096, 4096, 8, Every, Pass), 100);
    EXPECT_EQ(FirstCandidate(File.data(), 100, 100, 4096, 8, Every, Pass), 100);
}

}  // namespace
}  // namespace zeridez::formats_test
