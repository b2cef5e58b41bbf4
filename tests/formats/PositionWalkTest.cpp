// The walk shared by readers, with readers made up for it: each names its
// candidates from a list and takes the streams of a table, so that the
// order of trials, the resumption past a stream and the asking of each
// reader show exactly.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "formats/PositionWalk.h"

namespace zeridez {
namespace {

const TFormat RowA{"a", "as", true, false, nullptr};
const TFormat RowB{"b", "bs", true, false, nullptr};

struct TStub final : public TFormatReader {
    std::vector<int64_t> Candidates;     // in order
    std::map<int64_t, int64_t> Streams;  // start -> end of a stream it takes there
    std::map<int64_t, int64_t> Passes;   // start -> where it resumes after bytes it passes over
    std::vector<int64_t> Asked;          // the From of each NextCandidate
    std::vector<int64_t> Tried;

    int64_t NextCandidate(int64_t From, int64_t Limit) override {
        Asked.push_back(From);
        for (const int64_t At : Candidates)
            if (At >= From && At < Limit) return At;
        return Limit;
    }
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override {
        Tried.push_back(Position);
        if (const auto Pass = Passes.find(Position); Pass != Passes.end()) return Pass->second;
        const auto Found = Streams.find(Position);
        if (Found == Streams.end()) return -1;
        Stream.Start = Position;
        Stream.End = Found->second;
        Stream.Kind = Row;
        return Stream.End;
    }

    int64_t Size = 0;
    const TFormat* Row = &RowA;
};

// Start, end and reader of each stream.
struct TSeen {
    int64_t Start;
    int64_t End;
    const TFormat* Row;
    bool operator==(const TSeen&) const = default;
};

std::vector<TSeen> Seen(const std::vector<TFoundStream>& Streams) {
    std::vector<TSeen> Out;
    for (const TFoundStream& Stream : Streams) Out.push_back({Stream.Start, Stream.End, Stream.Kind});
    return Out;
}

TEST(PositionWalk, GoesToTheNearestCandidateAndPastEachStream) {
    TStub A, B;
    A.Size = B.Size = 1000;
    B.Row = &RowB;
    A.Candidates = {10, 50, 120, 400, 990};
    A.Streams = {{50, 300}, {400, 650}, {990, 1000}};
    // A's candidate at 120 and B's at 200 lie inside A's first stream and are
    // never tried.  At 400 both have a candidate and a stream: A, first in
    // the list, takes it, and B's at 450 is inside it.  At 700 only B has a
    // candidate; at 990 both again, and A takes it.
    B.Candidates = {5, 200, 400, 450, 700, 990};
    B.Streams = {{400, 600}, {450, 500}, {700, 800}};
    const std::vector<TFoundStream> Streams = WalkPositions(1000, {&A, &B});
    const std::vector<TSeen> Expected = {{50, 300, &RowA}, {400, 650, &RowA}, {700, 800, &RowB}, {990, 1000, &RowA}};
    EXPECT_EQ(Seen(Streams), Expected);
    EXPECT_EQ(A.Tried, (std::vector<int64_t>{10, 50, 400, 990}));
    EXPECT_EQ(B.Tried, (std::vector<int64_t>{5, 700}));
}

TEST(PositionWalk, BytesPassedOverAreNoStreamAndAreNotSearched) {
    TStub A;
    A.Size = 100;
    A.Candidates = {3, 8, 40};
    A.Passes = {{3, 30}};
    A.Streams = {{8, 20}, {40, 60}};
    EXPECT_EQ(Seen(WalkPositions(100, {&A})), (std::vector<TSeen>{{40, 60, &RowA}}));
    EXPECT_EQ(A.Tried, (std::vector<int64_t>{3, 40}));
}

// Each reader is asked again only once the walk has passed its candidate (or
// the end of the window it was asked for), so a reader with few candidates
// is asked a few times, however many another has, and one with many about
// once per candidate.
TEST(PositionWalk, AsksAReaderAgainOnlyPastItsCandidate) {
    TStub Dense, Sparse;
    Dense.Size = Sparse.Size = 100000;
    for (int64_t At = 0; At < 100000; At += 7) Dense.Candidates.push_back(At);
    Sparse.Candidates = {50000};
    Sparse.Streams = {{50000, 50010}};
    const std::vector<TFoundStream> Streams = WalkPositions(100000, {&Dense, &Sparse});
    EXPECT_EQ(Seen(Streams), (std::vector<TSeen>{{50000, 50010, &RowA}}));
    EXPECT_EQ(Sparse.Asked.front(), 0);
    EXPECT_LE(Sparse.Asked.size(), 4u);
    EXPECT_LE(Dense.Asked.size(), Dense.Candidates.size() + 4);
    // All of Dense's but the two inside the stream, 50001 and 50008.
    EXPECT_EQ(Dense.Tried.size(), Dense.Candidates.size() - 2);
}

// Progress is told about every 64 MiB the walk passes, candidates or none,
// and at the end.
TEST(PositionWalk, TellsItsProgressAndTheEnd) {
    constexpr int64_t MiB = 1 << 20;
    TStub A;
    A.Size = 200 * MiB;
    A.Candidates = {70 * MiB, 150 * MiB};
    std::vector<int64_t> Told;
    WalkPositions(A.Size, {&A}, [&](int64_t Done) { Told.push_back(Done); });
    ASSERT_EQ(Told.size(), 4u);
    for (size_t I = 0; I + 1 < Told.size(); ++I) {
        EXPECT_GE(Told[I], 64 * MiB * static_cast<int64_t>(I + 1));
        EXPECT_LT(Told[I], 64 * MiB * static_cast<int64_t>(I + 1) + MiB);
    }
    EXPECT_EQ(Told.back(), A.Size);
}

TEST(PositionWalk, AnEmptyFileOrNoReaderFindsNothing) {
    TStub A;
    A.Candidates = {0};
    A.Streams = {{0, 1}};
    EXPECT_TRUE(WalkPositions(0, {&A}).empty());
    EXPECT_TRUE(A.Tried.empty());
    EXPECT_TRUE(WalkPositions(1000, {}).empty());
}

}  // namespace
}  // namespace zeridez
