// The encoder's step bounds as `add` applies them: which decided chunks would
// have their plain bytes kept by the encoder's scan, and which of those its
// step's scratch limit turns down.  The limit is lowered to reach it with
// small figures; the streams of the limit's cases are made by hand, since
// only offsets, sizes and fates enter the count.
#include <gtest/gtest.h>

#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Setting.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez::dbtool {
namespace {

using fixture::Concat;
using fixture::TBytes;

TEST(DecideChunks, DecidedChunksSayWhetherTheScanKeepsTheirPlainBytes) {
    const TBytes Plain = fixture::Compressible(2 * SubBlockSize + 5000, 30);
    const TBytes Noise = fixture::Incompressible(600, 31);
    const struct {
        const char* Name;
        TBytes Chunk;
        TChunkFate Fate;
        bool ScanKeepsPlain;
    } Cases[] = {
        {"a level-12 run", fixture::SubBlockChunk(Plain), TChunkFate::Kept, true},
        // Taken into no row at all: a plain block must shrink.
        {"a legacy frame whose block grew", fixture::LegacyFrame({fixture::Incompressible(5000, 32)}, 12),
         TChunkFate::Differs, false},
        {"a level-9 frame", fixture::LegacyFrame({Plain}, 9), TChunkFate::Kept, true},
        {"a frame of acceleration 41", fixture::Frame(Plain, {"", LZ4F_max4MB, false, false, false, false, 0, -40}),
         TChunkFate::Differs, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes File = Concat({Noise, Case.Chunk, Noise});
        std::vector<TFoundStream> Streams = FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
        DecideChunks(File.data(), Streams, 2);
        ASSERT_EQ(Streams.size(), 1u);
        ASSERT_EQ(Streams[0].Chunks.size(), 1u);
        EXPECT_EQ(Streams[0].Chunks[0].Fate, Case.Fate);
        EXPECT_EQ(Streams[0].Chunks[0].ScanKeepsPlain, Case.ScanKeepsPlain);
    }
}

constexpr int64_t Limit = 1000;
constexpr int64_t W = WindowStep;

struct TDecided {
    int64_t Offset;
    int32_t UnpackedSize;
    TChunkFate Fate;
    bool ScanKeepsPlain;
    TChunkFate After;  // the fate once the limit is applied
    TTypeCode Type = ChunkPlainBlock;
};

struct TLimitCase {
    const char* Name;
    bool All;
    std::vector<std::vector<TDecided>> Streams;
    int64_t Limit = ::zeridez::dbtool::Limit;
};

// A cluster kept reading ahead, at HC 9.
const TTypeCode AheadType = SettingType({ESettingForm::PlainBlock, ESettingMode::FixedOutputHCAhead, 9});

constexpr TChunkFate Kept = TChunkFate::Kept;
constexpr TChunkFate Differs = TChunkFate::Differs;
constexpr TChunkFate Full = TChunkFate::StepFull;

class StepScratch : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(StepScratch, CountsWhatTheEncodersStepWouldKeep) {
    std::vector<TFoundStream> Streams;
    for (const std::vector<TDecided>& Chunks : GetParam().Streams) {
        TFoundStream& Stream = Streams.emplace_back();
        for (const TDecided& Chunk : Chunks)
            Stream.Chunks.push_back(
                {Chunk.Offset, 100, Chunk.UnpackedSize, 0, Chunk.Type, Chunk.Fate, Chunk.ScanKeepsPlain});
    }
    LimitStepScratch(Streams, GetParam().All, GetParam().Limit);
    for (size_t S = 0; S < Streams.size(); ++S)
        for (size_t C = 0; C < Streams[S].Chunks.size(); ++C)
            EXPECT_EQ(Streams[S].Chunks[C].Fate, GetParam().Streams[S][C].After) << "stream " << S << " chunk " << C;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StepScratch,
    ::testing::Values(
        TLimitCase{"ExactlyTheLimitFits", false, {{{0, 600, Kept, true, Kept}, {100, 400, Kept, true, Kept}}}},
        TLimitCase{"OneByteMoreIsTurnedDown", false, {{{0, 600, Kept, true, Kept}, {100, 401, Kept, true, Full}}}},
        TLimitCase{"ASmallerChunkStillFitsAfterOneTurnedDown",
                   false,
                   {{{0, 600, Kept, true, Kept}, {100, 500, Kept, true, Full}, {200, 400, Kept, true, Kept}}}},
        TLimitCase{
            "StreamsOfOneStepShareItsLimit", false, {{{0, 600, Kept, true, Kept}}, {{5000, 600, Kept, true, Full}}}},
        TLimitCase{"EachStepHasItsOwnLimit",
                   false,
                   {{{0, 600, Kept, true, Kept}, {W + 1, 600, Kept, true, Kept}, {3 * W, 600, Kept, true, Kept}}}},
        TLimitCase{"AChunkOnAStepsEndCountsInTheStepBefore",
                   false,
                   {{{W - 10, 600, Kept, true, Kept}, {W, 600, Kept, true, Full}}}},
        // Chunks without a record are never met by the encoder.
        TLimitCase{
            "WithoutAllOnlyKeptChunksCount", false, {{{0, 900, Differs, true, Differs}, {100, 600, Kept, true, Kept}}}},
        TLimitCase{"WithAllTheRecordsOfOtherChunksCountToo",
                   true,
                   {{{0, 900, Differs, true, Differs}, {100, 600, Kept, true, Full}}}},
        // The scan drops the plain bytes of a chunk it can never keep.
        TLimitCase{"ChunksTheScanTurnsDownDoNotCount",
                   true,
                   {{{0, 900, Differs, false, Differs}, {100, 600, Kept, true, Kept}}}},
        TLimitCase{"OtherFatesDoNotCount",
                   true,
                   {{{0, 900, TChunkFate::Linked, false, TChunkFate::Linked}, {100, 600, Kept, true, Kept}}}},
        // The scan keeps what a cluster reading ahead reads of the next one
        // after its own plain bytes: all of a small next chunk, and of a large
        // one the bytes read.
        TLimitCase{
            "AChunkReadingAheadKeepsTheNextChunksBytesToo",
            false,
            {{{0, 500, Kept, true, Kept, AheadType}, {100, 400, Kept, true, Full}, {200, 100, Kept, true, Kept}}}},
        TLimitCase{
            "AChunkReadingAheadKeepsAtMostTheBytesItReads",
            false,
            {{{0, 900, Kept, true, Kept, AheadType}, {100, 1500, Kept, true, Full}, {200, 76, Kept, true, Kept}}},
            2000},
        TLimitCase{"TheLastChunkReadingAheadKeepsItsOwnBytesOnly", false, {{{0, 1000, Kept, true, Kept, AheadType}}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- fixed-output clusters reading ahead

// The rule on decided streams made by hand: only types, fates and whether a
// chunk is linked enter it.
struct TBreakChunk {
    TTypeCode Type;
    TChunkFate Fate;
    bool AfterPrevious;
    TChunkFate After;     // the fate once the rule is applied
    int64_t Offset = -1;  // where it lies, or a cluster after the one before
};

struct TBreakCase {
    const char* Name;
    bool All;
    std::vector<std::vector<TBreakChunk>> Streams;
};

const TTypeCode Fixed9 = SettingType({ESettingForm::PlainBlock, ESettingMode::FixedOutputHC, 9});
const TTypeCode Linked9 = SettingType({ESettingForm::PlainBlock, ESettingMode::LinkedHC, 9});
const TTypeCode Replayed1 = SettingType({ESettingForm::PlainBlock, ESettingMode::ReplayedFast, 1});
const TTypeCode StoredType = SettingType({ESettingForm::PlainBlock, ESettingMode::Stored, 1});
constexpr TTypeCode PlainType = ChunkPlainBlock;

class ReadingAhead : public ::testing::TestWithParam<TBreakCase> {};

TEST_P(ReadingAhead, AChunkIsKeptOnlyBeforeARecordItMayReadAheadFrom) {
    std::vector<TFoundStream> Streams;
    int64_t Offset = 0;
    for (const std::vector<TBreakChunk>& Chunks : GetParam().Streams) {
        TFoundStream& Stream = Streams.emplace_back();
        for (const TBreakChunk& Chunk : Chunks) {
            if (Chunk.Offset >= 0) Offset = Chunk.Offset;
            Stream.Chunks.push_back({Offset, 3000, 9000, 4096 * 255, Chunk.Type, Chunk.Fate, true, 0});
            Stream.Chunks.back().AfterPrevious = Chunk.AfterPrevious;
            Offset += 4096;
        }
    }
    BreakLinks(Streams, GetParam().All);
    for (size_t S = 0; S < Streams.size(); ++S)
        for (size_t C = 0; C < Streams[S].Chunks.size(); ++C) {
            const TBreakChunk& Before = GetParam().Streams[S][C];
            const TFoundChunk& Chunk = Streams[S].Chunks[C];
            EXPECT_EQ(Chunk.Fate, Before.After) << "stream " << S << " chunk " << C;
            // One that goes back is the plain block it was found as.
            const bool WentBack = Before.Type == AheadType && Before.After != Kept;
            EXPECT_EQ(Chunk.Type, WentBack ? PlainType : Before.Type) << "stream " << S << " chunk " << C;
        }
}

constexpr TChunkFate Linked = TChunkFate::Linked;

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadingAhead,
    ::testing::Values(
        TBreakCase{"BeforeAKeptClusterItStays", false, {{{AheadType, Kept, false, Kept}, {Fixed9, Kept, false, Kept}}}},
        TBreakCase{
            "BeforeAStoredBlockItStays", false, {{{AheadType, Kept, false, Kept}, {StoredType, Kept, false, Kept}}}},
        TBreakCase{"BeforeAChunkNotKeptItGoesBack",
                   false,
                   {{{AheadType, Kept, false, Differs}, {PlainType, Differs, false, Differs}}}},
        TBreakCase{"WithAllBeforeARecordMadeAnotherWayItStays",
                   true,
                   {{{AheadType, Kept, false, Kept}, {PlainType, Differs, false, Differs}}}},
        TBreakCase{"BeforeAChunkTheStepTurnsDownItGoesBack",
                   true,
                   {{{AheadType, Kept, false, Differs}, {Fixed9, Full, false, Full}}}},
        TBreakCase{
            "LastInItsStreamItGoesBack", false, {{{Fixed9, Kept, false, Kept}, {AheadType, Kept, false, Differs}}}},
        // The next piece of a cut stream is another database stream.
        TBreakCase{
            "LastInItsPieceItGoesBack", false, {{{AheadType, Kept, false, Differs}}, {{Fixed9, Kept, false, Kept}}}},
        // Before a linked or replayed chunk it goes back, and the linked
        // chunk, its dictionary gone, with it.
        TBreakCase{"BeforeALinkedChunkBothGoBack",
                   false,
                   {{{AheadType, Kept, false, Differs}, {Linked9, Kept, true, Linked}}}},
        TBreakCase{"BeforeAReplayedChunkBothGoBack",
                   false,
                   {{{AheadType, Kept, false, Differs}, {Replayed1, Kept, true, Linked}}}},
        // The encoder reads the next record within the step that takes the
        // chunk, up to its end.
        TBreakCase{"BeforeAChunkEndingOnTheStepsEndItStays",
                   false,
                   {{{AheadType, Kept, false, Kept, W - 100}, {Fixed9, Kept, false, Kept, 2 * W - 3000}}}},
        TBreakCase{"BeforeAChunkEndingPastTheStepsEndItGoesBack",
                   false,
                   {{{AheadType, Kept, false, Differs, W - 100}, {Fixed9, Kept, false, Kept, 2 * W - 2999}}}},
        TBreakCase{"ARunBeforeAKeptChunkStays",
                   false,
                   {{{AheadType, Kept, false, Kept}, {AheadType, Kept, false, Kept}, {Fixed9, Kept, false, Kept}}}},
        TBreakCase{"ARunBeforeAChunkNotKeptGoesBackWhole",
                   false,
                   {{{Fixed9, Kept, false, Kept},
                     {AheadType, Kept, false, Differs},
                     {AheadType, Kept, false, Differs},
                     {AheadType, Kept, false, Differs},
                     {PlainType, TChunkFate::Undecodable, false, TChunkFate::Undecodable}}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Clusters of an image that mkfs.erofs makes of a tree of files, each as it
// decodes.
bool HaveMkfsErofs() { return std::system("command -v mkfs.erofs > /dev/null 2>&1") == 0; }

TBytes ReadBytes(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(File), {});
}

TBytes PlainOf(const TBytes& File, const TFoundChunk& Chunk) {
    return fixture::DecodedBlock(File, Chunk.Offset, Chunk.PackedSize, Chunk.PlainLimit);
}

// At the HC levels the producer hands the library more plain bytes than fit
// a cluster, and the last choices of a few clusters depend on the bytes
// after: those, made another way from their own bytes, are kept reading
// ahead of the next cluster, which must be kept too.  Through add, the
// image's line names them.
TEST(DecideChunks, ClustersThatRebuildOnlyWithTheNextOnesBytesAreKeptReadingAhead) {
    // Without mkfs.erofs (scripts/deps.sh installs it) this test fails.
    ASSERT_TRUE(HaveMkfsErofs()) << "mkfs.erofs is not installed (scripts/deps.sh installs it)";
    sandbox::TSandbox Box;
    const std::string Tree = Box.Dir() + "/tree";
    std::filesystem::create_directories(Tree + "/sub");
    fixture::WriteFile(Tree + "/text", fixture::Compressible(600000, 50));
    fixture::WriteFile(Tree + "/sub/varied", fixture::Varied(400000, 51));
    fixture::WriteFile(Tree + "/sub/small", fixture::Compressible(9000, 52));
    const struct {
        const char* Option;
        int Level;
    } Levels[] = {{"lz4hc", 9}, {"lz4hc,12", 12}};
    for (const auto& Level : Levels) {
        SCOPED_TRACE(Level.Option);
        const std::string Image = Box.Dir() + "/image.erofs";
        const std::string Command =
            "mkfs.erofs -z" + std::string(Level.Option) + " '" + Image + "' '" + Tree + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
        const TBytes File = ReadBytes(Image);
        std::vector<TFoundStream> Streams = FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
        DecideChunks(File.data(), Streams, 4);
        BreakLinks(Streams, false);
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        size_t KeptCount = 0;
        size_t AheadCount = 0;
        for (size_t I = 0; I < Chunks.size(); ++I) {
            const TFoundChunk& Chunk = Chunks[I];
            KeptCount += Chunk.Fate == TChunkFate::Kept;
            const std::optional<TSetting> Setting = ParseSettingType(Chunk.Type);
            if (Chunk.Fate != TChunkFate::Kept || !Setting || !Setting->ReadsAhead()) continue;
            SCOPED_TRACE(I);
            ++AheadCount;
            EXPECT_EQ(Setting->Parameter, Level.Level);
            ASSERT_LT(I + 1, Chunks.size());
            const TFoundChunk& Next = Chunks[I + 1];
            EXPECT_EQ(Next.Fate, TChunkFate::Kept);
            EXPECT_FALSE(Next.AfterPrevious);
            TBytes Own = PlainOf(File, Chunk);
            ASSERT_EQ(static_cast<int32_t>(Own.size()), Chunk.UnpackedSize);
            const uint8_t* Packed = File.data() + Chunk.Offset;
            TMemoryStream Buffer;
            const TSetting OwnBytes{ESettingForm::PlainBlock, ESettingMode::FixedOutputHC, Level.Level};
            EXPECT_FALSE(Rebuilds(OwnBytes, {}, Own.data(), Chunk.UnpackedSize, Packed, Chunk.PackedSize, Buffer));
            const TBytes After = PlainOf(File, Next);
            ASSERT_EQ(static_cast<int32_t>(After.size()), Next.UnpackedSize);
            const size_t Read = std::min<size_t>(FixedOutputAhead, After.size());
            Own.insert(Own.end(), After.begin(), After.begin() + static_cast<std::ptrdiff_t>(Read));
            EXPECT_TRUE(
                Rebuilds(*Setting, {}, Own.data(), static_cast<int32_t>(Own.size()), Packed, Chunk.PackedSize, Buffer));
        }
        EXPECT_GT(AheadCount, 0u);
        // Every cluster rebuilds, given the bytes it was made from.
        EXPECT_EQ(KeptCount, Chunks.size());
        const sandbox::TRunResult Add = Box.RunDb({"add", Image});
        ASSERT_EQ(Add.Status, 0) << Add.Err;
        EXPECT_NE(Add.Err.find(std::to_string(AheadCount) + " HC " + std::to_string(Level.Level) +
                               ", 4 KiB fixed output, reading ahead"),
                  std::string::npos)
            << Add.Err;
    }
}

// ---- linked frames at a fast level: the later blocks replayed

std::vector<TFoundStream> Decided(const TBytes& File) {
    std::vector<TFoundStream> Streams = FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
    DecideChunks(File.data(), Streams, 4);
    return Streams;
}

TEST(DecideChunks, EveryLaterBlockOfALinkedFastFrameIsKeptReplayed) {
    using M = fixture::TFrameMode;
    // Blocks of 64 KiB over 2 MiB: histories that reach the frame's start
    // and ones that are a warm-up of the blocks just before.
    const TBytes Plain = fixture::Varied((size_t{2} << 20) + 777, 40);
    // Blocks 3 and 9 of random bytes, which the frame API and the lz4 tool
    // store: the histories of the blocks after them go on through them.
    constexpr size_t Block = 64 << 10;
    TBytes Mixed = Plain;
    for (const size_t Stored : {3, 9}) {
        const TBytes Random = fixture::Incompressible(Block, static_cast<uint32_t>(Stored));
        std::copy(Random.begin(), Random.end(), Mixed.begin() + static_cast<std::ptrdiff_t>(Stored * Block));
    }
    // And the first two blocks too: the replay starts from stored blocks.
    TBytes StoredFirst = Mixed;
    const TBytes Random = fixture::Incompressible(2 * Block, 42);
    std::copy(Random.begin(), Random.end(), StoredFirst.begin());
    const std::vector<size_t> None;
    const std::vector<size_t> Stored = {3, 9};
    const std::vector<size_t> AlsoFirst = {0, 1, 3, 9};
    const struct {
        const char* Name;
        TBytes Frame;
        TTypeCode First;
        TTypeCode Later;
        const std::vector<size_t>& Stored;  // the stored blocks
    } Cases[] = {
        // Handed whole, the frame API compresses every block in place: one
        // buffer.
        {"frame API, level 0", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}), 0x10,
         EscapedType(0x20), None},
        {"frame API, level 1, checksums", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, true, true, true, 0, 1}),
         0x10, EscapedType(0x20), None},
        {"frame API, acceleration 4", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, -3}),
         0x13, EscapedType(0x23), None},
        {"frame API, stored blocks", fixture::Frame(Mixed, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}), 0x10,
         EscapedType(0x20), Stored},
        {"frame API, stored first blocks",
         fixture::Frame(StoredFirst, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}), EscapedType(0x02),
         EscapedType(0x20), AlsoFirst},
        {"frame API, acceleration 4, stored first blocks",
         fixture::Frame(StoredFirst, M{"", LZ4F_max64KB, true, false, false, false, 0, -3}), EscapedType(0x02),
         EscapedType(0x23), AlsoFirst},
        // The lz4 tool copies each block into a buffer of its own.
        {"lz4 -1 -BD -B4", fixture::Lz4Tool(Plain, "-1 -BD -B4"), 0x10, EscapedType(0x40), None},
        {"lz4 --fast=3 -BD -B4", fixture::Lz4Tool(Plain, "--fast=3 -BD -B4"), 0x13, EscapedType(0x43), None},
        {"lz4 -1 -BD -B4, stored blocks", fixture::Lz4Tool(Mixed, "-1 -BD -B4"), 0x10, EscapedType(0x40), Stored},
        {"lz4 -1 -BD -B4, stored first blocks", fixture::Lz4Tool(StoredFirst, "-1 -BD -B4"), EscapedType(0x02),
         EscapedType(0x40), AlsoFirst},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Noise = fixture::Incompressible(900, 41);
        const std::vector<TFoundStream> Streams = Decided(Concat({Noise, Case.Frame, Noise}));
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), Plain.size() / (64 << 10) + 1);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            const bool IsStored = std::find(Case.Stored.begin(), Case.Stored.end(), I) != Case.Stored.end();
            EXPECT_EQ(Chunks[I].Fate, TChunkFate::Kept) << I;
            EXPECT_EQ(Chunks[I].Type, I == 0 ? Case.First : IsStored ? EscapedType(0x01) : Case.Later) << I;
            EXPECT_TRUE(Chunks[I].ScanKeepsPlain) << I;
            if (IsStored) {
                EXPECT_EQ(Chunks[I].UnpackedSize, Chunks[I].PackedSize) << I;
            }
        }
        EXPECT_EQ(Chunks.back().UnpackedSize, 777);
    }
}

// A stored block of a linked HC frame is a row of its own, so the block
// after it, compressed after its bytes, is kept linked like every other.
TEST(DecideChunks, AStoredBlockOfALinkedHCFrameKeepsTheBlocksAfterIt) {
    using M = fixture::TFrameMode;
    constexpr size_t Block = 64 << 10;
    TBytes Mixed = fixture::Varied(size_t{1} << 20, 42);
    for (const size_t Stored : {3, 9}) {
        const TBytes Random = fixture::Incompressible(Block, 43 + static_cast<uint32_t>(Stored));
        std::copy(Random.begin(), Random.end(), Mixed.begin() + static_cast<std::ptrdiff_t>(Stored * Block));
    }
    for (const TBytes& Frame : {fixture::Frame(Mixed, M{"", LZ4F_max64KB, true, false, false, false, 0, 9}),
                                fixture::Lz4Tool(Mixed, "-9 -BD -B4")}) {
        const std::vector<TFoundStream> Streams = Decided(Frame);
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), Mixed.size() / Block);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            EXPECT_EQ(Chunks[I].Fate, TChunkFate::Kept) << I;
            const std::optional<TSetting> Setting = ParseSettingType(Chunks[I].Type);
            ASSERT_TRUE(Setting.has_value()) << I;
            if (I == 3 || I == 9) {
                EXPECT_EQ(Chunks[I].Type, EscapedType(0x01)) << I;
                EXPECT_EQ(Chunks[I].UnpackedSize, Chunks[I].PackedSize) << I;
            } else {
                EXPECT_EQ(Setting->Parameter, 9) << I;
                EXPECT_EQ(Setting->Linked(), I > 0) << I;
            }
        }
    }
}

// A block that no replay rebuilds ends every history after it: the blocks
// after it get no record, whatever their bytes.
TEST(DecideChunks, ABlockNotKeptEndsTheReplayedBlocksAfterIt) {
    using M = fixture::TFrameMode;
    constexpr size_t Block = 64 << 10;
    const TBytes Plain = fixture::Varied(6 * Block, 42);
    const TBytes Frame = fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, 0});
    const std::vector<fixture::TFrameBlock> Blocks = fixture::FrameBlocks(Frame);
    ASSERT_EQ(Blocks.size(), 6u);
    const struct {
        const char* Name;
        size_t Block;     // the block made another way
        TChunkFate Fate;  // what becomes of it
    } Cases[] = {
        {"a block of another compressor", 3, TChunkFate::LinkedFast},
        {"the first block after the fresh one", 1, TChunkFate::LinkedFast},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fixture::TFrameBlock& Old = Blocks[Case.Block];
        const auto At = static_cast<size_t>(
            std::search(Frame.begin(), Frame.end(), Old.Packed.begin(), Old.Packed.end()) - Frame.begin());
        ASSERT_LT(At, Frame.size());
        // It decodes to the same plain bytes, so the blocks after it decode
        // as before.
        const TBytes New = fixture::PlainBlock(Old.Plain, 9);
        TBytes Word;
        fixture::PutLe32(Word, static_cast<uint32_t>(New.size()));
        const TBytes File = Concat({TBytes(Frame.begin(), Frame.begin() + static_cast<long>(At - 4)), Word, New,
                                    TBytes(Frame.begin() + static_cast<long>(At + Old.Packed.size()), Frame.end()),
                                    fixture::Incompressible(600, 43)});
        const std::vector<TFoundStream> Streams = Decided(File);
        ASSERT_EQ(Streams.size(), 1u);
        const std::vector<TFoundChunk>& Chunks = Streams[0].Chunks;
        ASSERT_EQ(Chunks.size(), 6u);
        for (size_t I = 0; I < Chunks.size(); ++I) {
            const TChunkFate Expected = I < Case.Block    ? TChunkFate::Kept
                                        : I == Case.Block ? Case.Fate
                                                          : TChunkFate::Linked;
            EXPECT_EQ(Chunks[I].Fate, Expected) << I;
        }
    }
}

}  // namespace
}  // namespace zeridez::dbtool
