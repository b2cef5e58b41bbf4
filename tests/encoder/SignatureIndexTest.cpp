// The signature index against its promise: a position that holds the start
// of a waiting signature (its first 72 bytes, all that the filters look at)
// is always a candidate, and a candidate always holds a waiting stream's
// first 8 bytes.  Signatures are planted at every offset within a word and
// right before the search end, bare prefixes densely, for databases small and
// large enough to get every block stride.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoder/SignatureIndex.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Incompressible;
using fixture::TBytes;

TDatabase RandomDatabase(size_t Count, uint32_t Seed) {
    TDatabase Database(Count);
    const TBytes Bytes = Incompressible(Count * SignatureSize, Seed);
    for (size_t I = 0; I < Count; ++I) {
        std::memcpy(Database[I].Signature, Bytes.data() + I * SignatureSize, SignatureSize);
        Database[I].Chunks = {{0, 100, 50, 2}};
    }
    return Database;
}

// The bytes of a signature that the index promises to look at.
constexpr size_t Promised = 72;

std::set<TBytes> WaitingStarts(const TDatabase& Database, const std::vector<bool>& Dropped) {
    std::set<TBytes> Starts;
    for (size_t I = 0; I < Database.size(); ++I)
        if (!Database[I].Chunks.empty() && !Dropped[I])
            Starts.insert(TBytes(Database[I].Signature, Database[I].Signature + Promised));
    return Starts;
}

// Marks all positions below SearchEnd and checks every bit against the
// promise.  Data holds exactly what MarkCandidates may read.
void ExpectCandidates(const TSignatureIndex& Index, const TBytes& Data, int64_t SearchEnd,
                      const std::set<TBytes>& Waiting, int64_t MustMark) {
    std::set<uint64_t> Prefixes;
    for (const TBytes& Start : Waiting) Prefixes.insert(TSignatureIndex::PrefixOf(Start.data()));
    const int64_t Words = (SearchEnd + 63) / 64;
    std::vector<uint64_t> Bits(static_cast<size_t>(Words), ~uint64_t{0});
    Index.MarkCandidates(Data.data(), 0, Words, SearchEnd, Bits.data());
    int64_t Wrong = 0;
    int64_t Starts = 0;
    for (int64_t P = 0; P < Words * 64; ++P) {
        const bool Marked = (Bits[static_cast<size_t>(P / 64)] >> (P % 64)) & 1;
        const uint8_t* At = Data.data() + P;
        const bool Prefix = P < SearchEnd && Prefixes.count(TSignatureIndex::PrefixOf(At)) > 0;
        const bool Start = Prefix && Waiting.count(TBytes(At, At + Promised)) > 0;
        Starts += Start;
        if ((Start && !Marked) || (Marked && !Prefix)) {
            if (Wrong++ < 10) ADD_FAILURE() << "position " << P << (Marked ? " marked" : " not marked");
        }
    }
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(Starts, MustMark) << "planted starts";
}

struct TIndexCase {
    const char* Name;
    size_t Streams;
    int64_t SearchEnd;
};

class Candidates : public ::testing::TestWithParam<TIndexCase> {};

TEST_P(Candidates, AreExactlyThePositionsOfWaitingPrefixes) {
    const TIndexCase& Case = GetParam();
    TDatabase Database = RandomDatabase(Case.Streams, 400);
    // Some streams share a prefix, one has no record (never a candidate).
    if (Case.Streams >= 3) {
        std::memcpy(Database[1].Signature, Database[0].Signature, 8);
        Database[2].Chunks.clear();
    }
    TSignatureIndex Index;
    Index.Build(Database);

    TBytes Data = Incompressible(static_cast<size_t>(Case.SearchEnd + 72), 401);
    auto Plant = [&](int64_t At, size_t Stream, size_t Length) {
        if (At < 0 || At + static_cast<int64_t>(Length) > static_cast<int64_t>(Data.size())) return;
        std::memcpy(Data.data() + At, Database[Stream % Database.size()].Signature, Length);
    };
    // Starts of odd-numbered streams (they stay waiting below, when the
    // even ones are found): whole signatures at every offset of a word,
    // starts right before and at the search end.  Bare prefixes of all
    // streams packed densely, and the stream without records.
    std::vector<size_t> Planted;
    for (size_t I = 5; I < Case.Streams; I += 2) Planted.push_back(I);
    if (Planted.empty()) Planted.push_back(0);
    auto Start = [&](int64_t K) { return Planted[static_cast<size_t>(K) % Planted.size()]; };
    for (int64_t Offset = 0; Offset < 64; ++Offset) Plant(1000 + Offset * 577, Start(Offset), SignatureSize);
    for (int64_t At = 60000; At < 60000 + 64 * 9; At += 9) Plant(At, static_cast<size_t>(At), 8);
    for (int64_t Back = 1; Back <= 2; ++Back) Plant(Case.SearchEnd - Back * 100, Start(Back), Promised);
    Plant(Case.SearchEnd - 1, Start(3), Promised);
    if (Case.Streams >= 3) Plant(70000, 2, SignatureSize);

    std::vector<bool> Dropped(Database.size(), false);
    ExpectCandidates(Index, Data, Case.SearchEnd, WaitingStarts(Database, Dropped), 67);
    // One position less: the last start lies at the search end, unmarked.
    ExpectCandidates(Index, Data, Case.SearchEnd - 1, WaitingStarts(Database, Dropped), 66);

    // Found streams drop out; a prefix stays while another stream has it.
    for (size_t I = 0; I < Database.size(); I += 2) {
        Index.Drop(static_cast<int32_t>(I));
        Dropped[I] = true;
    }
    ExpectCandidates(Index, Data, Case.SearchEnd, WaitingStarts(Database, Dropped), Case.Streams == 1 ? 0 : 67);
}

INSTANTIATE_TEST_SUITE_P(Databases, Candidates,
                         ::testing::Values(TIndexCase{"OneStream", 1, 150000}, TIndexCase{"SevenStreams", 7, 150003},
                                           TIndexCase{"ThousandsOfStreams", 3000, 150017},
                                           TIndexCase{"TensOfThousandsOfStreams", 40000, 150040}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SignatureIndex, LookupGivesStreamsOfAPrefixInDatabaseOrderUntilAllAreFound) {
    TDatabase Database = RandomDatabase(6, 410);
    for (const size_t I : {1, 3, 4}) std::memcpy(Database[I].Signature, Database[0].Signature, 8);
    Database[3].Chunks.clear();  // takes no part
    TSignatureIndex Index;
    Index.Build(Database);
    const uint64_t Shared = TSignatureIndex::PrefixOf(Database[0].Signature);

    auto Members = [&] {
        const auto Span = Index.Lookup(Shared);
        return std::vector<int32_t>(Span.begin(), Span.end());
    };
    EXPECT_EQ(Members(), (std::vector<int32_t>{0, 1, 4}));
    Index.Drop(0);
    Index.Drop(4);
    EXPECT_EQ(Members(), (std::vector<int32_t>{0, 1, 4}));  // the caller skips found ones
    Index.Drop(1);
    EXPECT_TRUE(Members().empty());
    EXPECT_FALSE(Index.Empty());
    for (const int32_t I : {2, 5}) Index.Drop(I);
    EXPECT_TRUE(Index.Empty());
}

TEST(SignatureIndex, EmptyDatabaseHasNoCandidates) {
    TSignatureIndex Index;
    Index.Build({});
    EXPECT_TRUE(Index.Empty());
    const TBytes Data = Incompressible(64 * 10 + 72, 420);
    std::vector<uint64_t> Bits(10, ~uint64_t{0});
    Index.MarkCandidates(Data.data(), 0, 10, 640, Bits.data());
    EXPECT_EQ(Bits, std::vector<uint64_t>(10, 0));
}

}  // namespace
}  // namespace zeridez
