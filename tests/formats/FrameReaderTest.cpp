// The frame reader on frames from liblz4's own frame API in each mode, cut
// short, with blocks that cannot be recompressed, and behind skippable
// frames.  Each kept chunk is checked against the plain bytes it must decode
// to, with liblz4 called directly, so an offset or a size that is off by
// anything shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "formats/FrameReader.h"
#include "formats/RawBlocks.h"
#include "formats/ReaderHarness.h"
#include "formats/SubBlockRunReader.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez::formats_test {
namespace {

using fixture::BlockBytes;
using fixture::Concat;
using fixture::Frame;
using fixture::PutLe32;
using fixture::TBytes;
using fixture::TFrameMode;

TEST(FrameReader, FramesInEveryModeGiveEachBlockAsAChunk) {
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
        EXPECT_EQ(Stream.Kind, &FrameFormat);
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

TEST(FrameReader, BlocksThatCannotBeRecompressedSaySo) {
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
        // frame is then LZ4_compress_fast's, at an acceleration that no
        // fresh-stream type names, so no replay starts from it.
        {"linked at acceleration 21",
         fixture::Compressible(400000, 4),
         {"", LZ4F_max256KB, true, false, false, false, 0, -20},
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

// The frame API's default, linked blocks at a fast level: the first block
// is the fast compressor's on a fresh stream and is kept; the later ones
// depend on the compressor's history and are kept replayed after it, in one
// buffer as the frame API compresses a frame handed whole.
TEST(FrameReader, TheFirstBlockOfALinkedFastFrameIsKeptAndTheRestReplayed) {
    struct TCase {
        const char* Name;
        TFrameMode Mode;
        uint8_t FirstType;
    };
    const std::vector<TCase> Cases = {
        {"level 0, 64 KB", {"", LZ4F_max64KB, true, false, false, false, 0, 0}, 0x10},
        {"level 0, both checksums", {"", LZ4F_max64KB, true, true, false, true, 0, 0}, 0x10},
        {"level 2, content size", {"", LZ4F_max64KB, true, false, true, false, 0, 2}, 0x10},
        {"level -3: acceleration 4", {"", LZ4F_max64KB, true, false, false, false, 0, -3}, 0x13},
        // Past 65,547 plain bytes the one-shot call makes the same bytes;
        // the fresh stream's type is the one a replay starts from.
        {"level 0, 256 KB", {"", LZ4F_max256KB, true, false, false, false, 0, 0}, 0x10},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const size_t Block = BlockBytes(Case.Mode.BlockSize);
        const TBytes Plain = fixture::Varied(3 * Block + 1000, 12);
        const TBytes File = Concat({Frame(Plain, Case.Mode), fixture::Incompressible(600, 13)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        const TFoundStream& Stream = Streams[0];
        ASSERT_EQ(Stream.Chunks.size(), 4u);
        EXPECT_EQ(Stream.Chunks[0].Fate, TChunkFate::Kept);
        EXPECT_EQ(Stream.Chunks[0].Type, Case.FirstType);
        ExpectBlockDecodesTo(File, Stream.Chunks[0], TBytes(Plain.begin(), Plain.begin() + static_cast<long>(Block)));
        EXPECT_EQ(CountFate(Stream, TChunkFate::Kept), 4u);
        for (size_t I = 1; I < Stream.Chunks.size(); ++I)
            EXPECT_EQ(Stream.Chunks[I].Type, EscapedType(0x20 + Case.FirstType - 0x10)) << I;
    }
}

TEST(FrameReader, ALinkedFastFrameRoundTripsThroughThePrograms) {
    const TBytes Plain = fixture::Compressible(5 * BlockBytes(LZ4F_max64KB) + 333, 14);
    const TBytes File =
        Concat({fixture::Incompressible(900, 15), Frame(Plain, {"", LZ4F_max64KB, true, false, false, true, 0, 0}),
                fixture::Incompressible(700, 16)});
    const TRoundTrip Trip = RoundTrip(File, {});
    EXPECT_TRUE(Trip.Same);
    EXPECT_NE(Trip.Report.find("6 chunks, 6 kept, fast 1, fresh stream"), std::string::npos) << Trip.Report;
}

TEST(FrameReader, FramesCutShortKeepTheirWholeBlocks) {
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

TEST(FrameReader, SkippableFramesArePassedOverUnsearched) {
    // A skippable frame whose contents hold a sub-block run: the run is the
    // skippable frame's business, not a stream of the file.
    const TBytes Hidden = fixture::SubBlockChunk(fixture::Compressible(5000, 27));
    TBytes Skippable = {0x5A, 0x2A, 0x4D, 0x18};
    PutLe32(Skippable, static_cast<uint32_t>(Hidden.size()));
    const TBytes After = Frame(fixture::Compressible(20000, 28));
    const TBytes File = Concat({Skippable, Hidden, After, fixture::Incompressible(600, 29)});
    const std::vector<TFoundStream> Streams = FindAndDecide(File);
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Kind, &FrameFormat);
    EXPECT_EQ(Streams[0].Start, static_cast<int64_t>(Skippable.size() + Hidden.size()));
    // Without the skippable header, the same bytes are a run.
    EXPECT_EQ(FindAndDecide(Concat({Hidden, fixture::Incompressible(600, 30)}))[0].Kind, &SubBlockRunFormat);
}

}  // namespace
}  // namespace zeridez::formats_test
