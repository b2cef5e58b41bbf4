// The keep rule on chunks that liblz4 makes directly, under honest and lying
// records: which chunks are taken, which of those the recompression rebuilds,
// and where the rebuild check stops working on a chunk made another way.
// Chunks live in heap blocks of exactly their size, so that the sanitizer
// build sees any read past one.
#include <gtest/gtest.h>

#include <lz4.h>

#include <climits>
#include <functional>
#include <string>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Exact;
using fixture::TBytes;

// Plain bytes of four sub-blocks, the last a long one, so that a level-9
// block of any of them differs from the level-12 one.
const TBytes& SubBlockPlain() {
    static const TBytes Plain = fixture::Compressible(3 * SubBlockSize + 50000, 600);
    return Plain;
}

const TBytes& BlockPlain() {
    static const TBytes Plain = fixture::Compressible(100000, 601);
    return Plain;
}

// The level-12 sub-block chunk of Plain with sub-block Index replaced by an
// independent block of its plain bytes at Level: it still decodes to Plain,
// since the later blocks copy from plain bytes, not packed ones.
TBytes WithSubBlockAtLevel(const TBytes& Plain, size_t Index, int Level) {
    const TBytes Genuine = fixture::SubBlockChunk(Plain);
    const fixture::TSubBlock Block = fixture::SubBlocksOf(Genuine).at(Index);
    const auto PlainAt = static_cast<ptrdiff_t>(Index * SubBlockSize);
    const TBytes Piece =
        fixture::PlainBlock(TBytes(Plain.begin() + PlainAt, Plain.begin() + PlainAt + Block.Plain), Level);
    const auto At = static_cast<ptrdiff_t>(Block.Offset);
    TBytes Chunk(Genuine.begin(), Genuine.begin() + At);
    fixture::PutLittle32(Chunk, static_cast<int32_t>(Piece.size()) + SubBlockHeaderSize);
    fixture::PutLittle32(Chunk, Block.Plain);
    Chunk.insert(Chunk.end(), Piece.begin(), Piece.end());
    Chunk.insert(Chunk.end(), Genuine.begin() + At + Block.Length, Genuine.end());
    return Chunk;
}

// A chunk as a record describes it in the input.
struct TRecorded {
    TBytes Chunk;
    int32_t PackedSize;
    int32_t UnpackedSize;
    uint8_t Type;
    int64_t Available;  // readable bytes from the chunk's start
    const TBytes* Plain;
    ETypeTable Table = ETypeTable::Level12;  // a `.zlm` stream's
};

TRecorded Honest(TBytes Chunk, const TBytes& Plain, uint8_t Type, ETypeTable Table = ETypeTable::Level12) {
    const auto Size = static_cast<int32_t>(Chunk.size());
    return {std::move(Chunk), Size, static_cast<int32_t>(Plain.size()), Type, Size, &Plain, Table};
}

TRecorded PlainBlockAt(int Level) { return Honest(fixture::PlainBlock(BlockPlain(), Level), BlockPlain(), 2); }
TRecorded SubBlocks() { return Honest(fixture::SubBlockChunk(SubBlockPlain()), SubBlockPlain(), 1); }
// The same chunks in a `.zlx` stream, under the type of Type.
TRecorded ZlxPlainBlockAt(int Level, uint8_t Type) {
    return Honest(fixture::PlainBlock(BlockPlain(), Level), BlockPlain(), Type, ETypeTable::Settings);
}
TRecorded ZlxSubBlocksAt(int Level, uint8_t Type) {
    return Honest(fixture::SubBlockChunk(SubBlockPlain(), fixture::SubBlockPlainSize, Level), SubBlockPlain(), Type,
                  ETypeTable::Settings);
}

struct TKeepCase {
    const char* Name;
    std::function<TRecorded()> Make;
    TTakeVerdict Verdict;
    bool Kept;  // what the rebuild check says of a candidate
};

class KeepRule : public ::testing::TestWithParam<TKeepCase> {};

TEST_P(KeepRule, TakesAndRebuildsOnlyWhatTheDecoderRebuilds) {
    const TKeepCase& Case = GetParam();
    const TRecorded Recorded = Case.Make();
    const TBytes Chunk = Exact(Recorded.Chunk);
    TMemoryStream Plain;
    const std::optional<TSetting> Setting = RecordSetting(Recorded.Type, Recorded.Table);
    const TTakenChunk Taken = TakeChunk(Chunk.data(), Recorded.Available, Recorded.PackedSize, Recorded.UnpackedSize,
                                        Setting, {}, Plain, PlainSizeRule(Recorded.Table));
    ASSERT_EQ(Taken.Verdict, Case.Verdict);
    // However large the record's claim, the buffer stays within what LZ4 can
    // make of the packed bytes.
    EXPECT_LE(Plain.Length(), std::max<int64_t>(MaxExpansion * std::max(Recorded.PackedSize, 0), 0));
    if (Taken.Verdict == TTakeVerdict::NoRow) {
        EXPECT_EQ(Taken.KeptBytes(), 0);
        return;
    }
    EXPECT_EQ(Taken.PackedSize, static_cast<int32_t>(Chunk.size()));
    const TBytes& Expected = *Recorded.Plain;
    ASSERT_EQ(Taken.UnpackedSize, static_cast<int32_t>(Expected.size()));
    EXPECT_TRUE(TBytes(Plain.Memory(), Plain.Memory() + Taken.UnpackedSize) == Expected);
    if (Taken.Verdict == TTakeVerdict::Rejected) {
        EXPECT_EQ(Taken.KeptBytes(), 0);
        return;
    }
    EXPECT_EQ(Taken.KeptBytes(), Taken.UnpackedSize);
    TMemoryStream Again;
    ASSERT_TRUE(Setting);
    EXPECT_EQ(Rebuilds(*Setting, {}, Plain.Memory(), Taken.UnpackedSize, Chunk.data(), Taken.PackedSize, Again),
              Case.Kept);
}

TRecorded With(TRecorded Recorded, const std::function<void(TRecorded&)>& Lie) {
    Lie(Recorded);
    return Recorded;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, KeepRule,
    ::testing::Values(
        TKeepCase{"PlainBlockAtLevel12", [] { return PlainBlockAt(12); }, TTakeVerdict::Candidate, true},
        TKeepCase{"SubBlockChunk", SubBlocks, TTakeVerdict::Candidate, true},
        TKeepCase{"PlainBlockAtLevel9", [] { return PlainBlockAt(9); }, TTakeVerdict::Candidate, false},
        TKeepCase{"PlainBlockOfLz4sFastCompressor", [] { return PlainBlockAt(0); }, TTakeVerdict::Candidate, false},
        TKeepCase{"SubBlocksWithTheFirstAtLevel9",
                  [] { return Honest(WithSubBlockAtLevel(SubBlockPlain(), 0, 9), SubBlockPlain(), 1); },
                  TTakeVerdict::Candidate, false},
        TKeepCase{"SubBlocksWithOnlyTheLastAtLevel9",
                  [] { return Honest(WithSubBlockAtLevel(SubBlockPlain(), 3, 9), SubBlockPlain(), 1); },
                  TTakeVerdict::Candidate, false},
        // Cut elsewhere than the recompression cuts: the headers alone differ.
        TKeepCase{"SubBlocksCutEvery0x10000",
                  [] { return Honest(fixture::SubBlockChunk(SubBlockPlain(), 0x10000), SubBlockPlain(), 1); },
                  TTakeVerdict::Rejected, false},
        TKeepCase{"TypeThreeOverALevel12Block", [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.Type = 3; }); },
                  TTakeVerdict::Rejected, false},
        TKeepCase{"TypeZeroOverALevel12Block", [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.Type = 0; }); },
                  TTakeVerdict::Rejected, false},
        // A `.zlm` stream reads every type but 1 as a level-12 plain block: a
        // level-9 block is never rebuilt, even where its setting would.
        TKeepCase{"Level9TypeOfAZlmStream",
                  [] { return With(ZlxPlainBlockAt(9, 0x29), [](TRecorded& R) { R.Table = ETypeTable::Level12; }); },
                  TTakeVerdict::Rejected, false},
        TKeepCase{"SubBlockLevel9TypeOfAZlmStream",
                  [] { return With(ZlxSubBlocksAt(9, 0x49), [](TRecorded& R) { R.Table = ETypeTable::Level12; }); },
                  TTakeVerdict::NoRow, false},
        // A `.zlx` stream's types name their settings.
        TKeepCase{"ZlxLevel12", [] { return ZlxPlainBlockAt(12, 2); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxLevel12WrittenAs0x2C", [] { return ZlxPlainBlockAt(12, 0x2C); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxLevel9", [] { return ZlxPlainBlockAt(9, 0x29); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxLevel4UnderLevel9", [] { return ZlxPlainBlockAt(4, 0x29); }, TTakeVerdict::Candidate, false},
        TKeepCase{"ZlxFast", [] { return ZlxPlainBlockAt(0, 0xC0); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxSubBlocksAtLevel9", [] { return ZlxSubBlocksAt(9, 0x49); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxSubBlocksFast", [] { return ZlxSubBlocksAt(0, 0xE0); }, TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxSubBlocksAtLevel12UnderLevel9", [] { return ZlxSubBlocksAt(12, 0x49); }, TTakeVerdict::Candidate,
                  false},
        TKeepCase{"ZlxSubBlocksCutEvery0x10000",
                  [] {
                      return Honest(fixture::SubBlockChunk(SubBlockPlain(), 0x10000, 9), SubBlockPlain(), 0x49,
                                    ETypeTable::Settings);
                  },
                  TTakeVerdict::Rejected, false},
        TKeepCase{"ZlxUnknownType", [] { return ZlxPlainBlockAt(12, 0x1F); }, TTakeVerdict::Rejected, false},
        TKeepCase{"ZlxLevelOutOfRange", [] { return ZlxPlainBlockAt(12, 0x2D); }, TTakeVerdict::Rejected, false},
        // A sub-block chunk's record size only sizes the buffer.
        TKeepCase{"SubBlocksWithANegativeRecordSize",
                  [] { return With(SubBlocks(), [](TRecorded& R) { R.UnpackedSize = -7; }); }, TTakeVerdict::Candidate,
                  true},
        TKeepCase{"SubBlocksWithARecordSizeOfInt32Max",
                  [] { return With(SubBlocks(), [](TRecorded& R) { R.UnpackedSize = INT32_MAX; }); },
                  TTakeVerdict::Candidate, true},
        TKeepCase{"SubBlocksWithARecordSizeOfOne",
                  [] { return With(SubBlocks(), [](TRecorded& R) { R.UnpackedSize = 1; }); }, TTakeVerdict::Candidate,
                  true},
        // A plain block must decode to exactly its record's size.
        TKeepCase{"PlainBlockOneByteShortOfItsRecord",
                  [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.UnpackedSize += 1; }); }, TTakeVerdict::NoRow,
                  false},
        TKeepCase{"PlainBlockWithANegativeRecordSize",
                  [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.UnpackedSize = -1; }); }, TTakeVerdict::NoRow,
                  false},
        TKeepCase{"PlainBlockClaimingMoreThan255Times",
                  [] {
                      return With(PlainBlockAt(12), [](TRecorded& R) {
                          R.UnpackedSize = static_cast<int32_t>(MaxExpansion * R.PackedSize + 1);
                      });
                  },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"PlainBlockClaimingInt32Max",
                  [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.UnpackedSize = INT32_MAX; }); },
                  TTakeVerdict::NoRow, false},
        // In a `.zlx` stream it is a bound: the block is what it decodes to
        // within it.
        TKeepCase{"ZlxPlainBlockUnderALargerBound",
                  [] { return With(ZlxPlainBlockAt(12, 2), [](TRecorded& R) { R.UnpackedSize += 1000; }); },
                  TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxFastBlockUnderABoundOneByteLarger",
                  [] { return With(ZlxPlainBlockAt(0, 0xC0), [](TRecorded& R) { R.UnpackedSize += 1; }); },
                  TTakeVerdict::Candidate, true},
        TKeepCase{"ZlxPlainBlockOneByteOverItsBound",
                  [] { return With(ZlxPlainBlockAt(12, 2), [](TRecorded& R) { R.UnpackedSize -= 1; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"ZlxPlainBlockWithABoundNoLargerThanItsPackedSize",
                  [] { return With(ZlxPlainBlockAt(12, 2), [](TRecorded& R) { R.UnpackedSize = R.PackedSize; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"ZlxPlainBlockWithANegativeBound",
                  [] { return With(ZlxPlainBlockAt(12, 2), [](TRecorded& R) { R.UnpackedSize = -1; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"ZlxPlainBlockWithABoundPast255Times",
                  [] {
                      return With(ZlxPlainBlockAt(12, 2), [](TRecorded& R) {
                          R.UnpackedSize = static_cast<int32_t>(MaxExpansion * R.PackedSize + 1);
                      });
                  },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"ZlxUnknownTypeUnderALargerBound",
                  [] { return With(ZlxPlainBlockAt(12, 0x1F), [](TRecorded& R) { R.UnpackedSize += 1000; }); },
                  TTakeVerdict::Rejected, false},
        TKeepCase{"ZlxSubBlocksWithASmallerRecordSize",
                  [] { return With(ZlxSubBlocksAt(9, 0x49), [](TRecorded& R) { R.UnpackedSize -= 1000; }); },
                  TTakeVerdict::Candidate, true},
        TKeepCase{"PlainBlockThatGrew",
                  [] {
                      const TBytes Noise = fixture::Incompressible(5000, 602);
                      return Honest(fixture::PlainBlock(Noise, 12), Noise, 2);
                  },
                  TTakeVerdict::NoRow, false},
        // Records whose packed size cannot hold the chunk.
        TKeepCase{"NoPackedBytes", [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.PackedSize = 0; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"NegativePackedSize",
                  [] { return With(PlainBlockAt(12), [](TRecorded& R) { R.PackedSize = INT32_MIN; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"ChunkRunningPastTheInput", [] { return With(SubBlocks(), [](TRecorded& R) { R.Available -= 1; }); },
                  TTakeVerdict::NoRow, false},
        TKeepCase{"SubBlocksCutShortByTheRecord",
                  [] { return With(SubBlocks(), [](TRecorded& R) { R.PackedSize -= 1; }); }, TTakeVerdict::NoRow,
                  false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The recompression is compared sub-block by sub-block as it is made, and the
// buffer grows block by block (at least the worst case of the next block past
// what is made): its length shows how far the compression went.
TEST(Rebuilds, GivesUpAtTheFirstSubBlockThatDiffers) {
    const TBytes& Plain = SubBlockPlain();
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    const int64_t OneBlock = SubBlockHeaderSize + LZ4_COMPRESSBOUND(SubBlockSize);
    const struct {
        const char* Name;
        size_t Index;
        bool OneBlockOnly;
    } Cases[] = {{"first", 0, true}, {"second", 1, false}, {"last", 3, false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Chunk = Exact(WithSubBlockAtLevel(Plain, Case.Index, 9));
        TMemoryStream Buffer;
        EXPECT_FALSE(Rebuilds(*ParseSettingType(ChunkSubBlocks), {}, Plain.data(), PlainSize, Chunk.data(),
                              static_cast<int32_t>(Chunk.size()), Buffer));
        EXPECT_EQ(Buffer.Length() <= OneBlock, Case.OneBlockOnly) << Buffer.Length();
    }
}

TEST(Rebuilds, WantsTheWholeChunkAndNoMore) {
    const TBytes Block = fixture::PlainBlock(BlockPlain(), 12);
    const TBytes Chunk = fixture::SubBlockChunk(SubBlockPlain());
    const struct {
        const char* Name;
        uint8_t Type;
        const TBytes& Plain;
        const TBytes& Packed;
    } Kinds[] = {{"plain block", ChunkPlainBlock, BlockPlain(), Block},
                 {"sub-blocks", ChunkSubBlocks, SubBlockPlain(), Chunk}};
    for (const auto& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        // The input's bytes run on past the chunk, as they do in a step.
        TBytes Input = Kind.Packed;
        Input.push_back(0);
        const TBytes Bytes = Exact(Input);
        const auto Size = static_cast<int32_t>(Kind.Packed.size());
        const auto PlainSize = static_cast<int32_t>(Kind.Plain.size());
        for (const int32_t PackedSize : {Size - 1, Size, Size + 1}) {
            SCOPED_TRACE(PackedSize - Size);
            TMemoryStream Buffer;
            EXPECT_EQ(Rebuilds(*ParseSettingType(Kind.Type), {}, Kind.Plain.data(), PlainSize, Bytes.data(), PackedSize,
                               Buffer),
                      PackedSize == Size);
        }
    }
}

TEST(Rebuilds, NothingRebuildsFromNoPlainBytes) {
    const TBytes Empty = Exact(fixture::PlainBlock(TBytes(), 12));
    for (const uint8_t Type : {ChunkSubBlocks, ChunkPlainBlock}) {
        SCOPED_TRACE(int{Type});
        TMemoryStream Buffer;
        const TSetting Setting = *ParseSettingType(Type);
        EXPECT_FALSE(Rebuilds(Setting, {}, Empty.data(), -1, Empty.data(), static_cast<int32_t>(Empty.size()), Buffer));
        EXPECT_FALSE(Rebuilds(Setting, {}, Empty.data(), 0, Empty.data(), 0, Buffer));
    }
}

// A linked block decodes and rebuilds only after the plain bytes it was
// compressed after.
TEST(KeepRule, LinkedBlocksNeedTheirDictionary) {
    const TBytes Before = fixture::Compressible(0x10000 + 3000, 610);
    const TBytes Plain = fixture::Compressible(50000, 611);
    const TDictionary Dictionary{Before.data(), static_cast<int32_t>(Before.size())};
    for (const bool Contiguous : {false, true}) {
        SCOPED_TRACE(Contiguous ? "contiguous" : "separate");
        const TBytes Chunk = Exact(fixture::LinkedBlock(Before, Plain, 9, Contiguous));
        const auto Size = static_cast<int32_t>(Chunk.size());
        const uint8_t Type = Contiguous ? 0xA9 : 0x89;
        const std::optional<TSetting> Setting = RecordSetting(Type, ETypeTable::Settings);
        ASSERT_TRUE(Setting && Setting->Linked());
        TMemoryStream Buffer;
        const auto PlainSize = static_cast<int32_t>(Plain.size());
        const TTakenChunk Taken = TakeChunk(Chunk.data(), Size, Size, PlainSize, Setting, Dictionary, Buffer);
        ASSERT_EQ(Taken.Verdict, TTakeVerdict::Candidate);
        ASSERT_TRUE(TBytes(Buffer.Memory(), Buffer.Memory() + Taken.UnpackedSize) == Plain);
        TMemoryStream Again;
        EXPECT_TRUE(Rebuilds(*Setting, Dictionary, Plain.data(), PlainSize, Chunk.data(), Size, Again));
        EXPECT_FALSE(Rebuilds(*Setting, {}, Plain.data(), PlainSize, Chunk.data(), Size, Again));
        // Without it the block refers to bytes before its start.
        EXPECT_EQ(TakeChunk(Chunk.data(), Size, Size, PlainSize, Setting, {}, Buffer).Verdict, TTakeVerdict::NoRow);
    }
}

// A bound is the room the block gets, whatever the buffer already holds: a
// block that decodes to more is not taken, also where an earlier chunk left
// the buffer large enough for it.  The same for a linked block.
TEST(KeepRule, ABoundIsTheRoomWhateverTheBufferHolds) {
    const TBytes Before = fixture::Compressible(0x10000, 612);
    const TBytes Plain = fixture::Compressible(50000, 613);
    const TDictionary Dictionary{Before.data(), static_cast<int32_t>(Before.size())};
    const struct {
        const char* Name;
        TBytes Chunk;
        uint8_t Type;
        TDictionary Dictionary;
    } Kinds[] = {{"plain block", Exact(fixture::PlainBlock(Plain, 9)), 0x29, {}},
                 {"linked block", Exact(fixture::LinkedBlock(Before, Plain, 9)), 0x89, Dictionary}};
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    for (const auto& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        const std::optional<TSetting> Setting = RecordSetting(Kind.Type, ETypeTable::Settings);
        const auto Size = static_cast<int32_t>(Kind.Chunk.size());
        for (const int32_t Bound : {PlainSize - 1, PlainSize, PlainSize + 1, 4 * PlainSize}) {
            SCOPED_TRACE(Bound - PlainSize);
            TMemoryStream Buffer;
            Buffer.SetSize(8 * PlainSize);
            const TTakenChunk Taken =
                TakeChunk(Kind.Chunk.data(), Size, Size, Bound, Setting, Kind.Dictionary, Buffer, EPlainSize::AtMost);
            if (Bound < PlainSize) {
                EXPECT_EQ(Taken.Verdict, TTakeVerdict::NoRow);
                continue;
            }
            ASSERT_EQ(Taken.Verdict, TTakeVerdict::Candidate);
            ASSERT_EQ(Taken.UnpackedSize, PlainSize);
            EXPECT_TRUE(TBytes(Buffer.Memory(), Buffer.Memory() + PlainSize) == Plain);
            // Exact, only the block's own size takes it.
            EXPECT_EQ(TakeChunk(Kind.Chunk.data(), Size, Size, Bound, Setting, Kind.Dictionary, Buffer).Verdict,
                      Bound == PlainSize ? TTakeVerdict::Candidate : TTakeVerdict::NoRow);
        }
    }
}

// ---- the encoder's steps ----

TEST(StepPlaceOf, AChunkOnAStepsEndBelongsToTheStepBefore) {
    constexpr int64_t W = WindowStep;
    const struct {
        int64_t Start, Step, Into;
    } Cases[] = {{0, 0, 0},     {1, 0, 1},     {W - 1, 0, W - 1}, {W, 0, W},
                 {W + 1, 1, 1}, {2 * W, 1, W}, {5 * W + 7, 5, 7}, {(int64_t{1} << 40) + 3, (int64_t{1} << 40) / W, 3}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Start);
        const TStepPlace Place = StepPlaceOf(Case.Start);
        EXPECT_EQ(Place.Step, Case.Step);
        EXPECT_EQ(Place.Into, Case.Into);
    }
}

TEST(StepPlaceOf, TheStepHoldsChunksThatEndWithinItsInput) {
    constexpr int64_t W = WindowStep;
    // A chunk no larger than a step fits wherever it begins.
    for (const int64_t Start : {int64_t{0}, int64_t{1}, W, W + 1, 3 * W})
        EXPECT_TRUE(StepPlaceOf(Start).Holds(W)) << Start;
    EXPECT_TRUE(StepPlaceOf(0).Holds(2 * W));
    EXPECT_FALSE(StepPlaceOf(0).Holds(2 * W + 1));
    EXPECT_TRUE(StepPlaceOf(W + 10).Holds(2 * W - 10));
    EXPECT_FALSE(StepPlaceOf(W + 10).Holds(2 * W - 9));
    EXPECT_FALSE(StepPlaceOf(W).Holds(W + 1));
}

}  // namespace
}  // namespace zeridez
