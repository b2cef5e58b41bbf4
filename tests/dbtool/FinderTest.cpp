// The search and the keep rule on bytes made by liblz4 itself: frames from
// its frame API in each mode, legacy frames and sub-block runs built from its
// block calls, and the chance bytes and damage a real file holds.  Each kept
// chunk is checked against the plain bytes it must decode to, with liblz4
// called directly, so an offset or a size that is off by anything shows.
#include <gtest/gtest.h>

#include <lz4.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/Chunk.h"
#include "common/LittleEndian.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/Finder.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez::dbtool {
namespace {

using fixture::TBytes;

using fixture::BlockBytes;
using fixture::Concat;
using fixture::Frame;
using fixture::LegacyFrame;
using fixture::PutLe32;
using fixture::TFrameMode;

std::vector<TFoundStream> FindAndDecide(const TBytes& File) {
    std::vector<TFoundStream> Streams = FindStreams(File.data(), static_cast<int64_t>(File.size()));
    DecideChunks(File.data(), Streams, 4);
    return Streams;
}

size_t CountFate(const TFoundStream& Stream, TChunkFate Fate) {
    size_t Count = 0;
    for (const TFoundChunk& Chunk : Stream.Chunks) Count += Chunk.Fate == Fate;
    return Count;
}

// A kept plain block must decode, with liblz4 directly, to exactly Expected.
void ExpectBlockDecodesTo(const TBytes& File, const TFoundChunk& Chunk, const TBytes& Expected) {
    ASSERT_EQ(Chunk.UnpackedSize, static_cast<int32_t>(Expected.size()));
    TBytes Plain(Expected.size() + 16);
    const int Made =
        LZ4_decompress_safe(reinterpret_cast<const char*>(File.data() + Chunk.Offset),
                            reinterpret_cast<char*>(Plain.data()), Chunk.PackedSize, static_cast<int>(Plain.size()));
    ASSERT_EQ(Made, static_cast<int>(Expected.size()));
    Plain.resize(Expected.size());
    EXPECT_TRUE(Plain == Expected);
}

TEST(Finder, FramesInEveryModeGiveEachBlockAsAChunk) {
    const std::vector<TFrameMode> Modes = {
        {"64 KB independent", LZ4F_max64KB, false, false, false, false},
        {"64 KB linked", LZ4F_max64KB, true, false, false, false},
        {"256 KB block checksums", LZ4F_max256KB, false, true, false, false},
        {"256 KB linked, content size and checksum", LZ4F_max256KB, true, false, true, true},
        {"1 MB everything", LZ4F_max1MB, false, true, true, true},
        {"4 MB independent", LZ4F_max4MB, false, false, true, false},
    };
    for (const TFrameMode& Mode : Modes) {
        SCOPED_TRACE(Mode.Name);
        const size_t Block = BlockBytes(Mode.BlockSize);
        const TBytes Plain = fixture::Compressible(2 * Block + Block / 3, 11);
        const TBytes Before = fixture::Incompressible(777, 1);
        const TBytes Packed = Frame(Plain, Mode);
        const TBytes File = Concat({Before, Packed, fixture::Incompressible(600, 2)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        const TFoundStream& Stream = Streams[0];
        EXPECT_EQ(Stream.Kind, TStreamKind::Frame);
        EXPECT_EQ(Stream.Start, 777);
        EXPECT_EQ(Stream.End, static_cast<int64_t>(Before.size() + Packed.size()));
        EXPECT_FALSE(Stream.CutShort);
        ASSERT_EQ(Stream.Chunks.size(), 3u);
        // Linked blocks after the first from the plain bytes before them, the
        // last, partial one right behind them.
        EXPECT_EQ(CountFate(Stream, TChunkFate::Kept), 3u);
        for (size_t I = 0; I < Stream.Chunks.size(); ++I) {
            const TFoundChunk& Chunk = Stream.Chunks[I];
            const uint8_t Linked = I == 2 ? 0xAC : 0x8C;
            EXPECT_EQ(Chunk.Type, Mode.Linked && I > 0 ? Linked : ChunkPlainBlock) << I;
            if (Chunk.AfterPrevious) continue;
            const size_t From = I * Block;
            ExpectBlockDecodesTo(File, Chunk,
                                 TBytes(Plain.begin() + static_cast<long>(From),
                                        Plain.begin() + static_cast<long>(std::min(Plain.size(), From + Block))));
        }
    }
}

TEST(Finder, BlocksThatCannotBeRecompressedSaySo) {
    struct TCase {
        const char* Name;
        TBytes Plain;
        TFrameMode Mode;
        TChunkFate Fate;
    };
    const std::vector<TCase> Cases = {
        {"random bytes are stored",
         fixture::Incompressible(100000, 3),
         {"", LZ4F_max64KB, false, false, false, false},
         TChunkFate::Stored},
        {"acceleration 41, past every setting",
         fixture::Compressible(100000, 4),
         {"", LZ4F_max64KB, false, false, false, false, 0, -40},
         TChunkFate::Differs},
        {"linked at acceleration 41: the block after one not kept",
         fixture::Compressible(100000, 4),
         {"", LZ4F_max64KB, true, false, false, false, 0, -40},
         TChunkFate::Linked},
        // Blocks past 64 KiB: the fast compressor's first block of a linked
        // frame is then LZ4_compress_fast's.
        {"linked at a fast level",
         fixture::Compressible(400000, 4),
         {"", LZ4F_max256KB, true, false, false, false, 0, 1},
         TChunkFate::LinkedFast},
        {"a dictionary id",
         fixture::Compressible(100000, 5),
         {"", LZ4F_max64KB, false, false, false, false, 77},
         TChunkFate::Dictionary},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes File = Concat({Frame(Case.Plain, Case.Mode), fixture::Incompressible(600, 6)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        ASSERT_EQ(Streams[0].Chunks.size(), 2u);
        // A linked frame's first block stands on its own.
        const bool Linked = Case.Mode.Linked;
        EXPECT_EQ(CountFate(Streams[0], Case.Fate), Linked ? 1u : 2u);
        if (Linked) {
            EXPECT_EQ(Streams[0].Chunks[1].Fate, Case.Fate);
        }
    }
}

TEST(Finder, LegacyFramesEndAtTheFileTheNextMagicOrALengthThatIsNoBlock) {
    const TBytes A = fixture::Compressible(100000, 7);
    const TBytes B = fixture::Compressible(30000, 8);
    const TBytes Legacy = LegacyFrame({A, B});
    const TBytes Next = Frame(fixture::Compressible(20000, 9), {"", LZ4F_max64KB, false, false, false, false});
    TBytes KernelLength;
    PutLe32(KernelLength, 130000);
    struct TCase {
        const char* Name;
        TBytes File;
        size_t Streams;
    };
    const std::vector<TCase> Cases = {
        {"at the end of the file", Concat({fixture::Incompressible(512, 10), Legacy}), 1},
        {"before a kernel's trailing length", Concat({Legacy, KernelLength}), 1},
        {"at the next frame", Concat({Legacy, Next, fixture::Incompressible(600, 11)}), 2},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<TFoundStream> Streams = FindAndDecide(Case.File);
        ASSERT_EQ(Streams.size(), Case.Streams);
        const TFoundStream& Stream = Streams[0];
        EXPECT_EQ(Stream.Kind, TStreamKind::LegacyFrame);
        EXPECT_EQ(Stream.End - Stream.Start, static_cast<int64_t>(Legacy.size()));
        ASSERT_EQ(Stream.Chunks.size(), 2u);
        EXPECT_EQ(CountFate(Stream, TChunkFate::Kept), 2u);
        ExpectBlockDecodesTo(Case.File, Stream.Chunks[0], A);
        ExpectBlockDecodesTo(Case.File, Stream.Chunks[1], B);
        if (Case.Streams == 2) {
            EXPECT_EQ(Streams[1].Kind, TStreamKind::Frame);
        }
    }
}

TEST(Finder, SubBlockRunsAreOneChunkEach) {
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
        EXPECT_EQ(Stream.Kind, TStreamKind::SubBlockRun);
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
TEST(Finder, ARunAfterManyCandidatesIsFound) {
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
        EXPECT_EQ(Streams[0].Kind, TStreamKind::SubBlockRun);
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
TEST(Finder, ARunIsFoundAlongTheWalkOfACandidateBeforeIt) {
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
    const std::vector<TFoundStream> Swallowed = FindStreams(Exact.data(), static_cast<int64_t>(Exact.size()));
    ASSERT_EQ(Swallowed.size(), 1u);
    EXPECT_EQ(Swallowed[0].Start, 300);
}

// A sub-block that does not decode ends the run: the full ones before it
// are the run, and a decoded sub-block is never taken on its own header
// alone.
TEST(Finder, ARunEndsBeforeItsFirstBadSubBlock) {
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
    const std::vector<TFoundStream> Streams = FindStreams(File.data(), static_cast<int64_t>(File.size()));
    ASSERT_FALSE(Streams.empty());
    EXPECT_EQ(Streams[0].Kind, TStreamKind::SubBlockRun);
    EXPECT_EQ(Streams[0].Start, 300);
    ASSERT_EQ(Streams[0].Chunks.size(), 1u);
    EXPECT_EQ(Streams[0].Chunks[0].UnpackedSize, 2 * SubBlockSize);
    EXPECT_EQ(Streams[0].Chunks[0].PackedSize, static_cast<int32_t>(Third));
}

TEST(Finder, ChunksOfAnotherLevelAreKeptWithIt) {
    // Sub-block headers around level-9 blocks, and a legacy frame at level 9.
    const TBytes Plain = fixture::Compressible(50000, 17);
    const TBytes Block = fixture::PlainBlock(Plain, 9);
    TBytes Run;
    PutLe32(Run, static_cast<uint32_t>(Block.size() + SubBlockHeaderSize));
    PutLe32(Run, static_cast<uint32_t>(Plain.size()));
    Run.insert(Run.end(), Block.begin(), Block.end());
    const std::pair<TBytes, uint8_t> Cases[] = {{Run, 0x49}, {LegacyFrame({Plain}, 9), 0x29}};
    for (const auto& [Stream, Type] : Cases) {
        const TBytes File = Concat({Stream, fixture::Incompressible(600, 18)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        EXPECT_EQ(CountFate(Streams[0], TChunkFate::Kept), 1u);
        EXPECT_EQ(Streams[0].Chunks[0].Type, Type);
    }
}

TEST(Finder, FramesCutShortKeepTheirWholeBlocks) {
    const TBytes Plain = fixture::Compressible(3 * 65536, 19);
    const TBytes Packed = Frame(Plain, {"", LZ4F_max64KB, false, true, false, true});
    // Cuts: inside the last block, inside the end mark, inside the content
    // checksum.
    for (const size_t Cut : {Packed.size() - 1000, Packed.size() - 6, Packed.size() - 2}) {
        SCOPED_TRACE(Cut);
        const TBytes File =
            Concat({fixture::Incompressible(600, 20), TBytes(Packed.begin(), Packed.begin() + static_cast<long>(Cut))});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        EXPECT_TRUE(Streams[0].CutShort);
        EXPECT_EQ(Streams[0].Chunks.size(), Cut < Packed.size() - 8 ? 2u : 3u);
        EXPECT_EQ(CountFate(Streams[0], TChunkFate::Kept), Streams[0].Chunks.size());
    }
}

TEST(Finder, BytesThatLookLikeAMagicAreNotStreams) {
    TBytes Frame4 = {0x04, 0x22, 0x4D, 0x18};
    const std::vector<std::pair<const char*, TBytes>> Cases = {
        {"frame magic, bad version", Concat({Frame4, TBytes{0x20, 0x40, 0x00}})},
        {"frame magic, reserved bit", Concat({Frame4, TBytes{0x62, 0x40, 0x00}})},
        {"frame magic, block size id 3", Concat({Frame4, TBytes{0x60, 0x30, 0x00}})},
        {"frame magic, wrong header checksum", Concat({Frame4, TBytes{0x60, 0x40, 0x00}})},
        {"frame magic at the very end", Frame4},
        {"legacy magic, no block", TBytes{0x02, 0x21, 0x4C, 0x18, 0, 0, 0, 0}},
        {"sub-block header over random bytes",
         Concat({TBytes{0x10, 0, 0, 0, 0x20, 0, 0, 0, 0xF0}, fixture::Incompressible(20, 21)})},
    };
    for (const auto& [Name, Bytes] : Cases) {
        SCOPED_TRACE(Name);
        const TBytes File = Concat({fixture::Incompressible(1000, 22), Bytes, fixture::Incompressible(1000, 23)});
        EXPECT_TRUE(FindAndDecide(File).empty());
    }
    // A real frame right after a false magic is still found.
    const TBytes Real = Frame(fixture::Compressible(20000, 24), {"", LZ4F_max64KB, false, false, false, false});
    const TBytes File = Concat({Frame4, TBytes{0x60, 0x40, 0x00}, Real, fixture::Incompressible(600, 25)});
    const std::vector<TFoundStream> Streams = FindAndDecide(File);
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Start, 7);
}

TEST(Finder, SkippableFramesArePassedOverUnsearched) {
    // A skippable frame whose contents hold a sub-block run: the run is the
    // skippable frame's business, not a stream of the file.
    const TBytes Hidden = fixture::SubBlockChunk(fixture::Compressible(5000, 27));
    TBytes Skippable = {0x5A, 0x2A, 0x4D, 0x18};
    PutLe32(Skippable, static_cast<uint32_t>(Hidden.size()));
    const TBytes After = Frame(fixture::Compressible(20000, 28));
    const TBytes File = Concat({Skippable, Hidden, After, fixture::Incompressible(600, 29)});
    const std::vector<TFoundStream> Streams = FindAndDecide(File);
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Kind, TStreamKind::Frame);
    EXPECT_EQ(Streams[0].Start, static_cast<int64_t>(Skippable.size() + Hidden.size()));
    // Without the skippable header, the same bytes are a run.
    EXPECT_EQ(FindAndDecide(Concat({Hidden, fixture::Incompressible(600, 30)}))[0].Kind, TStreamKind::SubBlockRun);
}

TEST(Finder, TheRandomAndTheEmptyHoldNothing) {
    for (const TBytes& File : {TBytes{}, TBytes{0x04}, fixture::Incompressible(1 << 20, 26), TBytes(1 << 20, 0)}) {
        SCOPED_TRACE(File.size());
        EXPECT_TRUE(FindAndDecide(File).empty());
    }
}

}  // namespace
}  // namespace zeridez::dbtool
