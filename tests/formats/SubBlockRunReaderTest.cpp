// The sub-block run reader on runs built from liblz4's block calls, after
// bytes full of candidates that walk a long way before they fail, and with
// a sub-block that does not decode.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "codec/Chunk.h"
#include "common/LittleEndian.h"
#include "formats/BiasedBytes.h"
#include "formats/ReaderHarness.h"
#include "formats/SubBlockRunReader.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez::formats_test {
namespace {

using fixture::Concat;
using fixture::PutLe32;
using fixture::TBytes;

TEST(SubBlockRunReader, SubBlockRunsAreOneChunkEach) {
    struct TCase {
        const char* Name;
        size_t PlainSize;
        TBytes After;
    };
    const std::vector<TCase> Cases = {
        {"one short sub-block", 5000, fixture::Incompressible(600, 12)},
        {"full ones and a short one", 2 * SubBlockSize + 4321, fixture::Incompressible(600, 13)},
        // A header-like word after a run of full sub-blocks is not taken
        // into the run.
        {"full ones, then a header-like word", 2 * SubBlockSize,
         Concat({TBytes{0x40, 0, 0, 0, 0x10, 0, 0, 0}, fixture::Incompressible(600, 14)})},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Plain = fixture::Compressible(Case.PlainSize, 15);
        const TBytes Chunk = fixture::SubBlockChunk(Plain);
        const TBytes File = Concat({fixture::Incompressible(300, 16), Chunk, Case.After});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        const TFoundStream& Stream = Streams[0];
        EXPECT_EQ(Stream.Kind, &SubBlockRunFormat);
        EXPECT_EQ(Stream.Start, 300);
        ASSERT_EQ(Stream.Chunks.size(), 1u);
        EXPECT_EQ(Stream.Chunks[0].Fate, TChunkFate::Kept);
        EXPECT_EQ(Stream.Chunks[0].Type, ChunkSubBlocks);
        EXPECT_EQ(Stream.Chunks[0].PackedSize, static_cast<int32_t>(Chunk.size()));
        EXPECT_EQ(Stream.Chunks[0].UnpackedSize, static_cast<int32_t>(Plain.size()));
    }
}

// Bytes full of sub-block candidates, as a program's are: none may stop the
// search from finding the run after them.
TEST(SubBlockRunReader, ARunAfterManyCandidatesIsFound) {
    // Headers claiming a full sub-block over a few hundred bytes, each with
    // a literal to start; the bytes after the literal do not decode.
    TBytes Claims;
    for (uint32_t I = 0; I < 600; ++I) {
        PutLe32(Claims, 800);
        PutLe32(Claims, SubBlockSize);
        const TBytes Rest = {0x10, static_cast<uint8_t>(I), 0xFF, 0xFF, 0x10, 0x77, 0x99, 0x42};
        Claims.insert(Claims.end(), Rest.begin(), Rest.end());
    }
    // Sequences of one literal and a match one byte back, which are also
    // sub-block headers every four bytes: each candidate walks a long way
    // before it fails, and the walks overlap.
    TBytes Overlapping;
    for (uint32_t I = 0; I < (1u << 16); ++I) {
        const TBytes Sequence = {0x10, static_cast<uint8_t>(I * 7), 0x01, 0x00};
        Overlapping.insert(Overlapping.end(), Sequence.begin(), Sequence.end());
    }
    const std::vector<std::pair<const char*, TBytes>> Cases = {
        {"claims of full sub-blocks", Claims},
        {"overlapping headers over valid sequences", Overlapping},
        {"zeros", TBytes(1 << 18, 0)},
    };
    const TBytes Plain = fixture::Compressible(SubBlockSize + 7000, 31);
    const TBytes Run = fixture::SubBlockChunk(Plain);
    for (const auto& [Name, Before] : Cases) {
        SCOPED_TRACE(Name);
        const TBytes File = Concat({Before, Run, fixture::Incompressible(600, 32)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        EXPECT_EQ(Streams[0].Kind, &SubBlockRunFormat);
        EXPECT_EQ(Streams[0].Start, static_cast<int64_t>(Before.size()));
        EXPECT_EQ(Streams[0].End, static_cast<int64_t>(Before.size() + Run.size()));
        ASSERT_EQ(Streams[0].Chunks.size(), 1u);
        EXPECT_EQ(Streams[0].Chunks[0].Fate, TChunkFate::Kept);
    }
}

// A candidate whose first sequence leads into a real run's first block walks
// all of that block (and leaves its marks on it) before it fails on its
// plain length; the run's own walk then goes along those marks and must
// come out at exactly its own plain length.
TEST(SubBlockRunReader, ARunIsFoundAlongTheWalkOfACandidateBeforeIt) {
    const TBytes Plain = fixture::Compressible(100000, 36);
    const TBytes Run = fixture::SubBlockChunk(Plain);
    // Six literals and a match one byte back (the run's plain length has
    // 0x01 in its third byte) cover the run's header.
    ASSERT_EQ(Run[6], 0x01);
    TBytes Candidate;
    PutLe32(Candidate, static_cast<uint32_t>(Run.size() + SubBlockHeaderSize + 1));
    PutLe32(Candidate, static_cast<uint32_t>(Plain.size() + 11));
    Candidate.push_back(0x60);
    const TBytes Before = Concat({fixture::Incompressible(300, 37), Candidate});
    const TBytes File = Concat({Before, Run, fixture::Incompressible(600, 38)});
    const std::vector<TFoundStream> Streams = FindAndDecide(File);
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Start, static_cast<int64_t>(Before.size()));
    ASSERT_EQ(Streams[0].Chunks.size(), 1u);
    EXPECT_EQ(Streams[0].Chunks[0].UnpackedSize, static_cast<int32_t>(Plain.size()));
    EXPECT_EQ(Streams[0].Chunks[0].Fate, TChunkFate::Kept);
    // With the plain length the walk gives, the candidate is a run itself.
    TBytes Exact = File;
    --Exact[300 + 4];
    const std::vector<TFoundStream> Swallowed =
        dbtool::FindFileStreams(Exact.data(), static_cast<int64_t>(Exact.size())).Streams;
    ASSERT_EQ(Swallowed.size(), 1u);
    EXPECT_EQ(Swallowed[0].Start, 300);
}

// A sub-block that does not decode ends the run: the full ones before it
// are the run, and a decoded sub-block is never taken on its own header
// alone.
TEST(SubBlockRunReader, ARunEndsBeforeItsFirstBadSubBlock) {
    const TBytes Plain = fixture::Compressible(3 * SubBlockSize + 500, 33);
    TBytes Run = fixture::SubBlockChunk(Plain);
    const int64_t First = LoadLittle<uint32_t>(Run.data());
    const int64_t Second = LoadLittle<uint32_t>(Run.data() + First);
    // The third sub-block's header claims one plain byte less than it holds.
    const size_t Third = static_cast<size_t>(First + Second);
    Run[Third + 4] = 0xFF;
    Run[Third + 5] = 0xFF;
    Run[Third + 6] = 0x02;
    const TBytes File = Concat({fixture::Incompressible(300, 34), Run, fixture::Incompressible(600, 35)});
    const std::vector<TFoundStream> Streams =
        dbtool::FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
    ASSERT_FALSE(Streams.empty());
    EXPECT_EQ(Streams[0].Kind, &SubBlockRunFormat);
    EXPECT_EQ(Streams[0].Start, 300);
    ASSERT_EQ(Streams[0].Chunks.size(), 1u);
    EXPECT_EQ(Streams[0].Chunks[0].UnpackedSize, 2 * SubBlockSize);
    EXPECT_EQ(Streams[0].Chunks[0].PackedSize, static_cast<int32_t>(Third));
}

#ifdef __SSE2__
TEST(SubBlockRunReader, TheHeaderTestIsTheSameSixteenAtATime) {
    const TBytes File = BiasedBytes(100000, 2);
    size_t Passed = 0;
    for (size_t At = 0; At + 24 <= File.size(); ++At) {
        const int Lanes = TSubBlockRunReader::HeaderLanes(File.data() + At);
        for (int Lane = 0; Lane < 16; ++Lane)
            EXPECT_EQ((Lanes >> Lane) & 1, TSubBlockRunReader::MayBeHeader(File.data() + At + Lane) ? 1 : 0)
                << At + Lane;
        Passed += Lanes & 1;
    }
    EXPECT_GT(Passed, 20u);
}
#endif

}  // namespace
}  // namespace zeridez::formats_test
