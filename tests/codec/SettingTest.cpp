// The settings against blocks that liblz4 makes directly, in every way the
// settings name: the fast compressor, HC at every level, the frame API with
// favor-decompression-speed, linked frames compressed in one call and block
// by block as the lz4 tool does, and sub-block chunks of HC and fast streams.
// Each block must rebuild with the setting that made it, and the search must
// find a setting that rebuilds it; then the type byte both ways, linked
// decoding, the history of a replayed block and the later blocks of linked
// fast frames rebuilt after it, and the lz4 tool's own output where the tool
// is installed.
#include <gtest/gtest.h>

#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codec/Setting.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez {
namespace {

using fixture::TBytes;

// Shorthand for a setting of the plain block form. Nothing is checked here, so the type tests can
// also build settings out of range, such as HC 13.
TSetting Plain(ESettingMode Mode, int Parameter) { return {ESettingForm::PlainBlock, Mode, Parameter}; }
TSetting SubBlocks(ESettingMode Mode, int Parameter) { return {ESettingForm::SubBlocks, Mode, Parameter}; }

// ---- blocks made by liblz4 directly

// One chunk to rebuild: its plain bytes, its packed bytes, the plain bytes
// before it for a linked one, and the setting that made it if the maker
// knows it (a linked frame's blocks are made one way or the other).
struct TUnit {
    // Defaults to a plain block, which is what UnitsOf relies on, since it never sets the form for
    // a frame's blocks.
    ESettingForm Form = ESettingForm::PlainBlock;
    TBytes Plain;
    TBytes Packed;
    // Empty for a block that stands alone. The search test takes a non-empty dictionary as the
    // sign that the setting found must be a linked one.
    TBytes Dictionary;
    // When empty, the direct rebuild check is skipped and the unit is tested through the search
    // alone.
    std::optional<TSetting> MadeWith;
};

// A frame as the lz4 tool makes one: block by block, each from a buffer of
// its own that is gone after the call, so the library keeps its dictionary
// apart from the next block.
TBytes FrameBlockByBlock(const TBytes& Source, const LZ4F_preferences_t& Preferences) {
    LZ4F_cctx* Context = nullptr;
    if (LZ4F_isError(LZ4F_createCompressionContext(&Context, LZ4F_VERSION))) throw std::runtime_error("no context");
    const size_t Block = fixture::BlockBytes(Preferences.frameInfo.blockSizeID);
    // One buffer serves the header, the blocks and the frame's end in turn, so it is sized for the
    // worst case of one block plus the largest header, and its content is copied to Frame after
    // each call.
    TBytes Out(LZ4F_compressBound(Block, &Preferences) + LZ4F_HEADER_SIZE_MAX);
    TBytes Frame(Out.begin(),
                 Out.begin() + static_cast<long>(LZ4F_compressBegin(Context, Out.data(), Out.size(), &Preferences)));
    for (size_t Offset = 0; Offset < Source.size(); Offset += Block) {
        // A fresh vector for each step, freed at the end of it, so the next block cannot find its
        // history lying just before it in memory. With 300000 bytes and 64 KiB blocks this gives
        // four pieces of 65536 bytes and a last one of 37856.
        const TBytes Piece(Source.begin() + static_cast<long>(Offset),
                           Source.begin() + static_cast<long>(std::min(Source.size(), Offset + Block)));
        // A full block is compressed at once. A short last piece may be held inside the context
        // and yield 0 bytes here, to come out in the closing call below.
        const size_t Made = LZ4F_compressUpdate(Context, Out.data(), Out.size(), Piece.data(), Piece.size(), nullptr);
        Frame.insert(Frame.end(), Out.begin(), Out.begin() + static_cast<long>(Made));
    }
    // Flushes what the context still holds and writes the end mark, so it must come after the last
    // update and before the context is freed.
    const size_t Made = LZ4F_compressEnd(Context, Out.data(), Out.size(), nullptr);
    Frame.insert(Frame.end(), Out.begin(), Out.begin() + static_cast<long>(Made));
    LZ4F_freeCompressionContext(Context);
    return Frame;
}

LZ4F_preferences_t Preferences(int Level, bool Linked, bool FavorDecompression) {
    // Zeroing the struct leaves the fields not set below at the library's defaults.
    LZ4F_preferences_t Preferences{};
    Preferences.compressionLevel = Level;
    // liblz4 heeds this flag only in its optimal parser, from level 10 up, so the makers that set
    // it start at level 10.
    Preferences.favorDecSpeed = FavorDecompression ? 1 : 0;
    // The smallest block size a frame offers, so a text of 300000 bytes is split into five blocks
    // and a linked frame has several with a dictionary.
    Preferences.frameInfo.blockSizeID = LZ4F_max64KB;
    Preferences.frameInfo.blockMode = Linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
    return Preferences;
}

// The compressed blocks of a frame as units; a linked frame's blocks after
// the first carry the 64 KiB before them.
std::vector<TUnit> UnitsOf(const TBytes& Frame, bool Linked, std::optional<TSetting> MadeWith) {
    std::vector<TUnit> Units;
    // The plain bytes of the blocks seen so far, from which the next linked block takes its
    // dictionary.
    TBytes All;
    for (fixture::TFrameBlock& Block : fixture::FrameBlocks(Frame)) {
        TUnit Unit;
        if (Linked && !All.empty()) {
            // Takes the last 65536 bytes, or all of them if there are fewer. The first block of a
            // linked frame has nothing before it, so it skips this branch and keeps both its
            // dictionary and its setting empty.
            Unit.Dictionary.assign(All.end() - static_cast<long>(std::min<size_t>(All.size(), 0x10000)), All.end());
            Unit.MadeWith = MadeWith;
        } else if (!Linked) {
            // Blocks of an independent frame share no history, so the given setting holds for the
            // first one too.
            Unit.MadeWith = MadeWith;
        }
        // Must come before the check for stored blocks, because a stored block is still history
        // for the next one, and before the move below, which empties Block.Plain.
        All.insert(All.end(), Block.Plain.begin(), Block.Plain.end());
        // A stored block was left uncompressed, so there is no compressor output to rebuild.
        if (Block.Stored) continue;
        Unit.Plain = std::move(Block.Plain);
        Unit.Packed = std::move(Block.Packed);
        Units.push_back(std::move(Unit));
    }
    return Units;
}

// For an unlinked unit this gives a dictionary of size 0.
TDictionary DictionaryOf(const TUnit& Unit) {
    return {Unit.Dictionary.data(), static_cast<int32_t>(Unit.Dictionary.size())};
}

int32_t Size(const TBytes& Bytes) { return static_cast<int32_t>(Bytes.size()); }

TBytes Block(const TSetting& Setting, const TBytes& Source, TDictionary Dictionary, TMemoryStream& Buffer) {
    const int32_t Made = CompressBlock(Setting, Source.data(), Size(Source), Dictionary, Buffer);
    // A result of zero or less becomes an empty vector, which equals no packed block, so a failed
    // compression shows up as a mismatch in Rebuilds.
    return TBytes(Buffer.Memory(), Buffer.Memory() + std::max(Made, 0));
}

// Rebuilding means the same packed bytes, not merely bytes that decode to the same plain text.
bool Rebuilds(const TSetting& Setting, const TUnit& Unit) {
    TMemoryStream Buffer;
    if (Unit.Form == ESettingForm::SubBlocks) {
        // The packed bytes go in as the expected output, so the codec compares while it compresses
        // and can stop at the first sub-block that differs. The size is checked as well, so the
        // result must cover the whole chunk.
        const TChunkResult Result = CompressSubBlockChunk(Setting, Unit.Plain.data(), Size(Unit.Plain), Buffer,
                                                          Unit.Packed.data(), Size(Unit.Packed));
        return Result.Success && Result.PackedSize == Size(Unit.Packed);
    }
    return Block(Setting, Unit.Plain, DictionaryOf(Unit), Buffer) == Unit.Packed;
}

struct TMaker {
    std::string Name;
    // Runs when the test calls it, under a trace that holds the maker's name, so a failure while
    // making the blocks is reported with that name. The lambdas capture by value, since the texts
    // they use are locals of Makers.
    std::function<std::vector<TUnit>()> Make;
};

std::vector<TMaker> Makers() {
    const TBytes Text = fixture::Compressible(300000, 7);
    std::vector<TMaker> List;
    for (int Acceleration : {1, 2, 3, 8, 32})
        List.push_back({"fast " + std::to_string(Acceleration), [=] {
                            return std::vector<TUnit>{{ESettingForm::PlainBlock,
                                                       Text,
                                                       fixture::FastBlock(Text, Acceleration),
                                                       {},
                                                       Plain(ESettingMode::Fast, Acceleration)}};
                        }});
    for (int Level = 1; Level <= 12; ++Level)
        List.push_back({"HC " + std::to_string(Level), [=] {
                            return std::vector<TUnit>{{ESettingForm::PlainBlock,
                                                       Text,
                                                       fixture::PlainBlock(Text, Level),
                                                       {},
                                                       Plain(ESettingMode::HC, Level)}};
                        }});
    // A run of one byte across the end of the prefix that the search tries
    // first, whose match that end cuts short: the prefix's output differs
    // from the block's before it, and the search must not turn the setting
    // down for that.
    TBytes Run = Text;
    std::fill(Run.begin() + 6000, Run.begin() + 40000, uint8_t{'z'});
    for (int Level : {4, 9, 10, 12})
        List.push_back({"HC " + std::to_string(Level) + ", a run across the search's prefix", [=] {
                            return std::vector<TUnit>{{ESettingForm::PlainBlock,
                                                       Run,
                                                       fixture::PlainBlock(Run, Level),
                                                       {},
                                                       Plain(ESettingMode::HC, Level)}};
                        }});
    for (int Level = 10; Level <= 12; ++Level)
        List.push_back({"frame, favor decompression speed, HC " + std::to_string(Level), [=] {
                            const LZ4F_preferences_t Made = Preferences(Level, false, true);
                            TBytes Frame(LZ4F_compressFrameBound(Text.size(), &Made));
                            Frame.resize(
                                LZ4F_compressFrame(Frame.data(), Frame.size(), Text.data(), Text.size(), &Made));
                            return UnitsOf(Frame, false, Plain(ESettingMode::HCFavorDecompression, Level));
                        }});
    // Frame levels below 3 are the fast compressor, whose linked blocks no
    // dictionary rebuilds.
    for (int Level = 3; Level <= 12; ++Level)
        List.push_back(
            {"linked frame block by block, HC " + std::to_string(Level),
             [=] { return UnitsOf(FrameBlockByBlock(Text, Preferences(Level, true, false)), true, std::nullopt); }});
    for (int Level : {3, 9, 12})
        List.push_back({"linked frame in one call, HC " + std::to_string(Level), [=] {
                            fixture::TFrameMode Mode;
                            Mode.Linked = true;
                            Mode.Level = Level;
                            return UnitsOf(fixture::Frame(Text, Mode), true,
                                           Plain(ESettingMode::LinkedHCContiguous, Level));
                        }});
    // The fast compressor on a fresh stream: a short block (below 65,547
    // bytes it indexes its table otherwise than the one-shot call), and the
    // first block of a linked frame at the frame API's fast levels (0 is
    // acceleration 1, -3 acceleration 4), whose later blocks no dictionary
    // rebuilds.
    const TBytes Short(Text.begin(), Text.begin() + 20000);
    for (int Acceleration : {1, 4, MaxFreshAcceleration})
        List.push_back({"fresh stream, fast " + std::to_string(Acceleration), [=] {
                            return std::vector<TUnit>{{ESettingForm::PlainBlock,
                                                       Short,
                                                       fixture::FreshStreamFastBlock(Short, Acceleration),
                                                       {},
                                                       Plain(ESettingMode::FreshFast, Acceleration)}};
                        }});
    for (int Level : {0, -3})
        List.push_back({"first block of a linked frame, level " + std::to_string(Level), [=] {
                            fixture::TFrameMode Mode;
                            Mode.Linked = true;
                            Mode.Level = Level;
                            std::vector<TUnit> Units = UnitsOf(fixture::Frame(Text, Mode), true, std::nullopt);
                            Units.resize(1);
                            Units[0].MadeWith = Plain(ESettingMode::FreshFast, Level < 0 ? 1 - Level : 1);
                            return Units;
                        }});
    const TBytes Long = fixture::Compressible(2 * fixture::SubBlockPlainSize + 5000, 8);
    for (int Level : {1, 4, 9, 11, 12})
        List.push_back({"sub-block chunk, HC " + std::to_string(Level), [=] {
                            return std::vector<TUnit>{{ESettingForm::SubBlocks,
                                                       Long,
                                                       fixture::SubBlockChunkMadeWith(Long, false, Level),
                                                       {},
                                                       SubBlocks(ESettingMode::HC, Level)}};
                        }});
    for (int Acceleration : {1, 5})
        List.push_back({"sub-block chunk, fast " + std::to_string(Acceleration), [=] {
                            return std::vector<TUnit>{{ESettingForm::SubBlocks,
                                                       Long,
                                                       fixture::SubBlockChunkMadeWith(Long, true, Acceleration),
                                                       {},
                                                       SubBlocks(ESettingMode::Fast, Acceleration)}};
                        }});
    return List;
}

TEST(Setting, EveryWayOfMakingABlockRebuildsAndIsFound) {
    for (const TMaker& Maker : Makers()) {
        SCOPED_TRACE(Maker.Name);
        const std::vector<TUnit> Units = Maker.Make();
        // Without this, a maker that produced no blocks would pass with nothing checked.
        ASSERT_FALSE(Units.empty());
        for (size_t I = 0; I < Units.size(); ++I) {
            SCOPED_TRACE("block " + std::to_string(I));
            const TUnit& Unit = Units[I];
            if (Unit.MadeWith) {
                EXPECT_TRUE(Rebuilds(*Unit.MadeWith, Unit)) << SettingName(*Unit.MadeWith);
            }
            TMemoryStream Buffer;
            const std::optional<TSetting> Found =
                FindSetting(Unit.Form, Unit.Plain.data(), Size(Unit.Plain), Unit.Packed.data(), Size(Unit.Packed),
                            DictionaryOf(Unit), Buffer);
            // Fatal, because the lines below dereference the result.
            ASSERT_TRUE(Found.has_value());
            // The setting found is not compared with MadeWith, since two settings may write the
            // same bytes for a given block. What counts is that it rebuilds the block.
            EXPECT_TRUE(Rebuilds(*Found, Unit)) << SettingName(*Found);
            EXPECT_EQ(Found->Linked(), !Unit.Dictionary.empty()) << SettingName(*Found);
        }
    }
}

TEST(Setting, FindsNothingForABlockNoCompressorMakes) {
    // Compressible bytes stored as one run of literals: valid LZ4 that no
    // setting writes.
    const TBytes Text = fixture::Compressible(40000, 9);
    // An LZ4 token whose high four bits, 15, say that the literal length goes on in the next
    // bytes, and whose low four bits are 0 as no match follows.
    TBytes Literals = {0xF0};
    size_t Rest = Text.size() - 15;
    // The token already counts 15, which leaves 39985 of 40000. That takes 156 bytes of 255, which
    // is 39780, and a last byte of 205.
    for (; Rest >= 255; Rest -= 255) Literals.push_back(255);
    // Written even if it is 0, because a byte below 255 is what ends the length.
    Literals.push_back(static_cast<uint8_t>(Rest));
    Literals.insert(Literals.end(), Text.begin(), Text.end());
    TMemoryStream Buffer;
    EXPECT_FALSE(
        FindSetting(ESettingForm::PlainBlock, Text.data(), Size(Text), Literals.data(), Size(Literals), {}, Buffer));
    // A sub-block chunk whose first header does not describe its first
    // sub-block is no chunk to search.
    TBytes Chunk = fixture::SubBlockChunkMadeWith(Text, false, 9);
    // Overwrites the 32-bit word at byte 4 with 39999, one less than the 40000 bytes of the text,
    // and leaves the rest of the chunk as it was made.
    fixture::StoreLittle32(Chunk.data() + 4, 39999);
    EXPECT_FALSE(FindSetting(ESettingForm::SubBlocks, Text.data(), Size(Text), Chunk.data(), Size(Chunk), {}, Buffer));
}

// ---- the codec's own contract

// Below 65,547 plain bytes the fresh stream makes other bytes than the
// one-shot call at every acceleration it names, which is why it is a row.
TEST(Setting, AFreshStreamMakesOtherBytesThanTheOneShotCallOnShortBlocks) {
    const TBytes Text = fixture::Compressible(20000, 12);
    TMemoryStream Buffer;
    for (int Acceleration = 1; Acceleration <= MaxFreshAcceleration; ++Acceleration) {
        SCOPED_TRACE(Acceleration);
        const TBytes Fresh = Block(Plain(ESettingMode::FreshFast, Acceleration), Text, {}, Buffer);
        EXPECT_EQ(Fresh, fixture::FreshStreamFastBlock(Text, Acceleration));
        EXPECT_NE(Fresh, fixture::FastBlock(Text, Acceleration));
        // Nothing of an earlier call stays in the stream.
        EXPECT_EQ(Block(Plain(ESettingMode::FreshFast, Acceleration), Text, {}, Buffer), Fresh);
    }
    EXPECT_EQ(Block(Plain(ESettingMode::FreshFast, 1), {}, {}, Buffer), fixture::FreshStreamFastBlock({}, 1));
}

// A maker that hands the call more than fits (an EROFS image's, the rest of
// its buffer) gets clusters whose last sequences depend on the bytes after
// what they hold.  Their own bytes do not rebuild some of them; those bytes
// and the first FixedOutputAhead bytes after them rebuild every one here.
// Handed bytes that all fit, reading ahead makes no block: the call must
// stop short of their end.
TEST(Setting, AClusterMadeFromMoreBytesRebuildsReadingAhead) {
    TMemoryStream Buffer;
    int OwnBytesMiss = 0;
    for (const int Level : {9, 12})
        for (uint32_t Seed = 1; Seed <= 24; ++Seed) {
            SCOPED_TRACE(std::to_string(Level) + " / " + std::to_string(Seed));
            const TBytes Text = fixture::Varied(60000, Seed);
            int32_t Consumed = 0;
            const TBytes Cluster = fixture::FixedOutputCluster(Text, Level, Consumed);
            ASSERT_LT(Consumed + FixedOutputAhead, Size(Text));
            const TBytes Own(Text.begin(), Text.begin() + Consumed);
            const TBytes Ahead(Text.begin(), Text.begin() + Consumed + FixedOutputAhead);
            EXPECT_EQ(Block(Plain(ESettingMode::FixedOutputHCAhead, Level), Ahead, {}, Buffer), Cluster);
            if (Block(Plain(ESettingMode::FixedOutputHC, Level), Own, {}, Buffer) != Cluster) ++OwnBytesMiss;
        }
    EXPECT_GT(OwnBytesMiss, 0);
    const TBytes Short = fixture::Varied(3000, 1);
    EXPECT_TRUE(Block(Plain(ESettingMode::FixedOutputHCAhead, 9), Short, {}, Buffer).empty());
}

TEST(Setting, LevelTwelveIsTodaysChunkCodecs) {
    const TBytes Long = fixture::Compressible(2 * fixture::SubBlockPlainSize + 700, 3);
    TMemoryStream Old;
    TMemoryStream New;
    const TChunkResult Before = CompressSubBlocks(Long.data(), Size(Long), Old);
    const TChunkResult After = CompressSubBlockChunk(SubBlocks(ESettingMode::HC, 12), Long.data(), Size(Long), New);
    ASSERT_TRUE(After.Success);
    // Compares with a chunk made by the fixture and not just with the codec's older entry point,
    // so a change common to both calls would still be noticed. New is reused below, so this must
    // come first.
    EXPECT_EQ(TBytes(New.Memory(), New.Memory() + After.PackedSize), fixture::SubBlockChunk(Long));
    EXPECT_EQ(std::tie(After.PackedSize, After.UnpackedSize), std::tie(Before.PackedSize, Before.UnpackedSize));
    // The same early exit: a chunk that differs in its second sub-block stops
    // there, having compressed the first.
    TBytes Expected = fixture::SubBlockChunk(Long);
    // Flips one bit 20 bytes after the second sub-block's offset. The first sub-block still
    // matches, so the stop can come only after it.
    Expected[fixture::SubBlocksOf(Expected)[1].Offset + 20] ^= 1;
    const TChunkResult Stopped = CompressSubBlockChunk(SubBlocks(ESettingMode::HC, 12), Long.data(), Size(Long), New,
                                                       Expected.data(), Size(Expected));
    EXPECT_FALSE(Stopped.Success);
    // Counts the plain bytes of the sub-blocks that matched, here exactly one full sub-block.
    EXPECT_EQ(Stopped.UnpackedSize, static_cast<int32_t>(fixture::SubBlockPlainSize));
    TMemoryStream Block;
    const int32_t Today = CompressPlainBlock(Long.data(), Size(Long), Block);
    EXPECT_EQ(TBytes(Block.Memory(), Block.Memory() + Today), fixture::PlainBlock(Long));
    // The returned length must agree before the comparison below, which reads that many bytes from
    // both buffers.
    EXPECT_EQ(CompressBlock(Plain(ESettingMode::HC, 12), Long.data(), Size(Long), {}, New), Today);
    EXPECT_EQ(std::memcmp(Block.Memory(), New.Memory(), static_cast<size_t>(Today)), 0);
}

TEST(Setting, LinkedBytesDependOnTheModeNotOnWhereTheBlockLies) {
    const TBytes Text = fixture::Compressible(3 * 0x10000, 11);
    const TBytes Dictionary(Text.begin(), Text.begin() + 0x10000);
    // The 131072 bytes after the dictionary, copied to an allocation of their own, so that Apart
    // does not lie directly before them.
    const TBytes Rest(Text.begin() + 0x10000, Text.end());
    const TDictionary Apart{Dictionary.data(), 0x10000};
    // The same 64 KiB of history as Apart, but read from Text, where it ends exactly at the start
    // of the block.
    const TDictionary InPlace{Text.data(), 0x10000};
    for (int Level : {4, 12}) {
        SCOPED_TRACE(Level);
        for (ESettingMode Mode : {ESettingMode::LinkedHC, ESettingMode::LinkedHCContiguous}) {
            TMemoryStream First;
            TMemoryStream Second;
            // One MiB of 0xA5 stands in for bytes left by earlier use, which must not change what
            // is written.
            Second.SetSize(1 << 20);
            std::memset(Second.Memory(), 0xA5, 1 << 20);  // a buffer with a history
            const int32_t A = CompressBlock(Plain(Mode, Level), Rest.data(), Size(Rest), Apart, First);
            // The same plain bytes as in the call above, with only the place of the dictionary and
            // the state of the buffer changed. Either mode must give the same output for both.
            const int32_t B = CompressBlock(Plain(Mode, Level), Text.data() + 0x10000, Size(Rest), InPlace, Second);
            // Rules out two failed calls, which would agree on a length of 0 and then compare
            // nothing.
            ASSERT_GT(A, 0);
            ASSERT_EQ(A, B);
            EXPECT_EQ(std::memcmp(First.Memory(), Second.Memory(), static_cast<size_t>(A)), 0);
        }
    }
}

TEST(Setting, DecodesLinkedBlocksOnlyWithTheirDictionary) {
    const TBytes Text = fixture::Compressible(300000, 12);
    const std::vector<TUnit> Units = UnitsOf(FrameBlockByBlock(Text, Preferences(9, true, false)), true, {});
    ASSERT_GT(Units.size(), 2u);
    // The third compressed block, which has earlier blocks behind it and so a full 64 KiB
    // dictionary.
    const TUnit& Unit = Units[2];
    TMemoryStream Buffer;
    const TChunkResult Decoded =
        DecodeLinkedBlock(Unit.Packed.data(), Size(Unit.Packed), Size(Unit.Plain), DictionaryOf(Unit), Buffer);
    ASSERT_TRUE(Decoded.Success);
    EXPECT_EQ(TBytes(Buffer.Memory(), Buffer.Memory() + Decoded.UnpackedSize), Unit.Plain);
    // Without its dictionary, or under a record that lies about its sizes,
    // the block is not taken.
    struct TCase {
        const char* Name;
        TDictionary Dictionary;
        int32_t PackedSize;
        int32_t UnpackedSize;
    };
    // For a block of 65536 plain bytes, the second row claims 65535, and the third claims a packed
    // size equal to the plain size, which a compressed block never has because a frame would store
    // it.
    const TCase Cases[] = {
        {"no dictionary", {}, Size(Unit.Packed), Size(Unit.Plain)},
        {"plain size one short", DictionaryOf(Unit), Size(Unit.Packed), Size(Unit.Plain) - 1},
        {"packed not smaller", DictionaryOf(Unit), Size(Unit.Packed), Size(Unit.Packed)},
        {"no packed bytes", DictionaryOf(Unit), 0, Size(Unit.Plain)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_FALSE(
            DecodeLinkedBlock(Unit.Packed.data(), Case.PackedSize, Case.UnpackedSize, Case.Dictionary, Buffer).Success);
    }
}

TEST(Setting, FavorDecompressionSpeedMakesNothingWhereTheFrameStoresTheBlock) {
    // Random bytes do not shrink, so a frame would store them, and the codec reports 0 in place of
    // a block.
    const TBytes Random = fixture::Incompressible(5000, 13);
    // One byte more than 4 MiB, the largest block a frame can hold, so no frame could have made it
    // as a single block.
    const TBytes Large = fixture::Tiled((4 << 20) + 1, 14);
    TMemoryStream Buffer;
    const TSetting Favor = Plain(ESettingMode::HCFavorDecompression, 12);
    EXPECT_EQ(CompressBlock(Favor, Random.data(), Size(Random), {}, Buffer), 0);
    EXPECT_EQ(CompressBlock(Favor, Large.data(), Size(Large), {}, Buffer), 0);
    // Empty input with a null pointer is accepted as a call and also gives 0.
    EXPECT_EQ(CompressBlock(Favor, nullptr, 0, {}, Buffer), 0);
}

// ---- the type byte

// The types that stored files carry, stated as ranges of type bytes: what
// each byte of a range parses to, formats back to and is called.  Every byte
// outside the ranges names no setting.
struct TStoredRange {
    uint8_t First;
    uint8_t Last;
    ESettingForm Form;
    ESettingMode Mode;
    int FirstParameter;  // of the range's first byte, one more per byte
    const char* Name;    // before and after the parameter
    const char* Detail;
};

constexpr TStoredRange StoredRanges[] = {
    {0x01, 0x01, ESettingForm::SubBlocks, ESettingMode::HC, 12, "HC ", ""},
    {0x02, 0x02, ESettingForm::PlainBlock, ESettingMode::HC, 12, "HC ", ""},
    {0x21, 0x2C, ESettingForm::PlainBlock, ESettingMode::HC, 1, "HC ", ""},
    {0x41, 0x4C, ESettingForm::SubBlocks, ESettingMode::HC, 1, "HC ", ""},
    {0x6A, 0x6C, ESettingForm::PlainBlock, ESettingMode::HCFavorDecompression, 10, "HC ",
     ", favor decompression speed"},
    {0x81, 0x8C, ESettingForm::PlainBlock, ESettingMode::LinkedHC, 1, "linked HC ", ""},
    {0xA1, 0xAC, ESettingForm::PlainBlock, ESettingMode::LinkedHCContiguous, 1, "linked HC ",
     ", contiguous dictionary"},
    {0xC0, 0xDF, ESettingForm::PlainBlock, ESettingMode::Fast, 1, "fast ", ""},
    {0xE0, 0xFF, ESettingForm::SubBlocks, ESettingMode::Fast, 1, "fast ", ""},
    {0x10, 0x1E, ESettingForm::PlainBlock, ESettingMode::FreshFast, 1, "fast ", ", fresh stream"},
    {0x03, 0x03, ESettingForm::PlainBlock, ESettingMode::FixedOutputFast, 1, "fast ", ", 4 KiB fixed output"},
    {0x04, 0x0F, ESettingForm::PlainBlock, ESettingMode::FixedOutputHC, 1, "HC ", ", 4 KiB fixed output"},
};

TEST(SettingType, EveryStoredTypeParsesFormatsAndIsNamedAsTheRangesSay) {
    int Known = 0;
    for (int Byte = 0; Byte < 256; ++Byte) {
        const auto Type = static_cast<uint8_t>(Byte);
        SCOPED_TRACE(Byte);
        const TStoredRange* Range = nullptr;
        for (const TStoredRange& Each : StoredRanges)
            if (Each.First <= Type && Type <= Each.Last) Range = &Each;
        const std::optional<TSetting> Setting = ParseSettingType(Type);
        // Where no extended type may stand, 1 is a sub-block chunk and every
        // other byte a plain block, both at level 12.
        EXPECT_EQ(UnextendedSetting(Type),
                  (TSetting{Type == 1 ? ESettingForm::SubBlocks : ESettingForm::PlainBlock, ESettingMode::HC, 12}));
        if (!Range) {
            EXPECT_FALSE(Setting.has_value());
            continue;
        }
        ++Known;
        const int Parameter = Range->FirstParameter + (Type - Range->First);
        ASSERT_TRUE(Setting.has_value());
        EXPECT_EQ(*Setting, (TSetting{Range->Form, Range->Mode, Parameter}));
        EXPECT_TRUE(Setting->Valid());
        EXPECT_EQ(Setting->Linked(),
                  Range->Mode == ESettingMode::LinkedHC || Range->Mode == ESettingMode::LinkedHCContiguous);
        EXPECT_EQ(SettingName(*Setting), Range->Name + std::to_string(Parameter) + Range->Detail);
        // Level 12 is written as 1 or 2, every other type as itself.
        const uint8_t Canonical = Type == 0x2C ? 0x02 : Type == 0x4C ? 0x01 : Type;
        EXPECT_EQ(SettingType(*Setting), Canonical);
        EXPECT_EQ(ParseSettingType(SettingType(*Setting)), Setting);
    }
    // 1, 2, twelve HC levels of each form, three favor levels, twelve of each
    // linked mode, 32 accelerations of each form, 15 from a fresh stream, the
    // fixed-output fast setting and its twelve HC levels.
    EXPECT_EQ(Known, 2 + 12 + 12 + 3 + 12 + 12 + 32 + 32 + 15 + 1 + 12);
}

// Behind the escape: 0x01 and 0x02 the stored blocks (within a stream, and
// its first), 0x20..0x3F the replayed fast settings in one buffer,
// 0x40..0x5F in block buffers, 0x60..0x7F and 0x80..0x9F the same after the
// long warm-up, accelerations 1..32; 0xA1..0xAC fixed output reading
// ahead, HC levels 1..12; every other second byte, and every code of two
// bytes that does not begin with the escape, names nothing.
TEST(SettingType, EscapedTypesNameTheReplayedAndStoredSettings) {
    constexpr ESettingMode Families[] = {ESettingMode::ReplayedFast, ESettingMode::ReplayedFastBuffers,
                                         ESettingMode::ReplayedFastLong, ESettingMode::ReplayedFastBuffersLong};
    constexpr const char* Names[] = {", replayed", ", replayed in block buffers", ", replayed after a long warm-up",
                                     ", replayed in block buffers after a long warm-up"};
    for (int Second = 0; Second < 256; ++Second) {
        SCOPED_TRACE(Second);
        const TTypeCode Type = EscapedType(static_cast<uint8_t>(Second));
        EXPECT_TRUE(Escaped(Type));
        EXPECT_EQ(SecondTypeByte(Type), Second);
        const std::optional<TSetting> Setting = ParseSettingType(Type);
        if (Second == 0x01 || Second == 0x02) {
            ASSERT_TRUE(Setting.has_value());
            EXPECT_EQ(*Setting, Plain(Second == 0x01 ? ESettingMode::Stored : ESettingMode::StoredFirst, 1));
            EXPECT_TRUE(Setting->Stored());
            EXPECT_FALSE(Setting->Replayed());
            EXPECT_EQ(SettingType(*Setting), Type);
            EXPECT_EQ(SettingName(*Setting), Second == 0x01 ? "stored block" : "stored block, first of its stream");
            continue;
        }
        if (Second >= 0xA1 && Second <= 0xAC) {
            ASSERT_TRUE(Setting.has_value());
            EXPECT_EQ(*Setting, Plain(ESettingMode::FixedOutputHCAhead, Second - 0xA0));
            EXPECT_TRUE(Setting->ReadsAhead());
            EXPECT_FALSE(Setting->Linked() || Setting->Replayed());
            EXPECT_EQ(SettingType(*Setting), Type);
            EXPECT_EQ(SettingName(*Setting),
                      "HC " + std::to_string(Second - 0xA0) + ", 4 KiB fixed output, reading ahead");
            continue;
        }
        if (Second < 0x20 || Second > 0x9F) {
            EXPECT_FALSE(Setting.has_value());
            continue;
        }
        const size_t Family = static_cast<size_t>(Second - 0x20) / 32;
        const int Acceleration = (Second & 0x1F) + 1;
        ASSERT_TRUE(Setting.has_value());
        EXPECT_EQ(*Setting, Plain(Families[Family], Acceleration));
        EXPECT_TRUE(Setting->Replayed());
        EXPECT_EQ(Setting->WarmUp(), Family < 2 ? ReplayWarmUp : LongReplayWarmUp);
        EXPECT_FALSE(Setting->Linked());
        EXPECT_FALSE(Setting->Stored());
        EXPECT_FALSE(Setting->FastCompressor());
        EXPECT_EQ(SettingType(*Setting), Type);
        EXPECT_EQ(SettingName(*Setting), "fast " + std::to_string(Acceleration) + Names[Family]);
    }
    for (const int Code : {0x0100, 0x1E20, 0x2020, 0x201F, 0xFF20, 0xFFFF})
        EXPECT_FALSE(ParseSettingType(static_cast<TTypeCode>(Code)).has_value()) << Code;
    for (const TSetting& Setting : {Plain(ESettingMode::ReplayedFast, 0), Plain(ESettingMode::ReplayedFast, 33),
                                    Plain(ESettingMode::ReplayedFastBuffers, 0),
                                    SubBlocks(ESettingMode::ReplayedFast, 1), Plain(ESettingMode::Stored, 2)}) {
        SCOPED_TRACE(SettingName(Setting));
        EXPECT_FALSE(Setting.Valid());
        EXPECT_EQ(SettingType(Setting), ChunkRejected);
    }
}

TEST(SettingType, InvalidSettingsHaveNoType) {
    for (const TSetting& Setting :
         {Plain(ESettingMode::HC, 0), Plain(ESettingMode::HC, 13), Plain(ESettingMode::HCFavorDecompression, 9),
          SubBlocks(ESettingMode::HCFavorDecompression, 12), SubBlocks(ESettingMode::LinkedHC, 9),
          Plain(ESettingMode::Fast, 0), Plain(ESettingMode::Fast, 33), Plain(ESettingMode::FreshFast, 0),
          Plain(ESettingMode::FreshFast, 16), SubBlocks(ESettingMode::FreshFast, 1)}) {
        SCOPED_TRACE(SettingName(Setting));
        EXPECT_FALSE(Setting.Valid());
        EXPECT_EQ(SettingType(Setting), ChunkRejected);
    }
}

TEST(SettingType, NamesForReports) {
    EXPECT_EQ(SettingName(Plain(ESettingMode::HC, 9)), "HC 9");
    EXPECT_EQ(SettingName(Plain(ESettingMode::Fast, 1)), "fast 1");
    EXPECT_EQ(SettingName(Plain(ESettingMode::HCFavorDecompression, 12)), "HC 12, favor decompression speed");
    EXPECT_EQ(SettingName(Plain(ESettingMode::LinkedHC, 9)), "linked HC 9");
    EXPECT_EQ(SettingName(Plain(ESettingMode::LinkedHCContiguous, 9)), "linked HC 9, contiguous dictionary");
    EXPECT_EQ(SettingName(Plain(ESettingMode::FreshFast, 4)), "fast 4, fresh stream");
}

// The search tries the likeliest settings first: HC 12 and 9 (the lz4
// tool's -12 and -9), the fast compressor's default, one-shot and from a
// fresh stream, then the rest; after a
// dictionary the linked levels in that order, apart before contiguous.
TEST(Setting, SearchOrderIsLikeliestFirst) {
    const int Levels[] = {12, 9, 3, 4, 5, 6, 7, 8, 10, 11, 1, 2};
    const auto Unlinked = [&](ESettingForm Form) {
        const bool Blocks = Form == ESettingForm::PlainBlock;
        std::vector<TSetting> List = {
            {Form, ESettingMode::HC, 12}, {Form, ESettingMode::HC, 9}, {Form, ESettingMode::Fast, 1}};
        if (Blocks) List.push_back(Plain(ESettingMode::FreshFast, 1));
        for (size_t I = 2; I < std::size(Levels); ++I) List.push_back({Form, ESettingMode::HC, Levels[I]});
        if (Blocks)
            for (int Level = 12; Level >= 10; --Level)
                List.push_back({Form, ESettingMode::HCFavorDecompression, Level});
        for (int Acceleration = 2; Acceleration <= 32; ++Acceleration)
            List.push_back({Form, ESettingMode::Fast, Acceleration});
        if (Blocks)
            for (int Acceleration = 2; Acceleration <= MaxFreshAcceleration; ++Acceleration)
                List.push_back(Plain(ESettingMode::FreshFast, Acceleration));
        if (Form == ESettingForm::PlainBlock) {
            List.push_back({Form, ESettingMode::FixedOutputHC, 9});
            List.push_back({Form, ESettingMode::FixedOutputHC, 12});
            List.push_back({Form, ESettingMode::FixedOutputFast, 1});
            for (const int Level : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11})
                List.push_back({Form, ESettingMode::FixedOutputHC, Level});
        }
        return List;
    };
    std::vector<TSetting> Linked;
    for (const int Level : Levels) {
        Linked.push_back(Plain(ESettingMode::LinkedHC, Level));
        Linked.push_back(Plain(ESettingMode::LinkedHCContiguous, Level));
    }
    EXPECT_EQ(SearchOrder(ESettingForm::PlainBlock, false), Unlinked(ESettingForm::PlainBlock));
    EXPECT_EQ(SearchOrder(ESettingForm::SubBlocks, false), Unlinked(ESettingForm::SubBlocks));
    EXPECT_EQ(SearchOrder(ESettingForm::PlainBlock, true), Linked);
    // After a history: acceleration by acceleration, in one buffer before
    // block buffers.
    std::vector<TSetting> Replayed;
    for (int Acceleration = 1; Acceleration <= MaxAcceleration; ++Acceleration) {
        Replayed.push_back(Plain(ESettingMode::ReplayedFast, Acceleration));
        Replayed.push_back(Plain(ESettingMode::ReplayedFastBuffers, Acceleration));
    }
    EXPECT_EQ(ReplaySearchOrder(), Replayed);
}

// ---- replayed blocks

TBytes Contents(const std::string& Path) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends.
    std::ifstream File(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(File), {});
}

// The blocks before a replayed block, oldest first: type and plain size.
using TBlocksBefore = std::vector<std::pair<TTypeCode, int64_t>>;

int32_t HistoryOf(const TSetting& Setting, const TBlocksBefore& Blocks) {
    return ReplayHistory(Setting, [&Blocks](int32_t J) -> std::optional<std::pair<TTypeCode, int64_t>> {
        if (J > static_cast<int32_t>(Blocks.size())) return std::nullopt;
        return Blocks[Blocks.size() - static_cast<size_t>(J)];
    });
}

TEST(ReplayHistory, ReachesBackToTheFirstBlockOrTheWarmUp) {
    constexpr int64_t Block = 64 << 10;
    constexpr int64_t MiB = 1 << 20;
    constexpr TTypeCode Fresh1 = 0x10, Fresh2 = 0x11, OneShot1 = 0xC0, HC9 = 0x29;
    const TTypeCode R1 = EscapedType(0x20), R2 = EscapedType(0x21), B1 = EscapedType(0x40);
    const TTypeCode Stored = EscapedType(0x01), StoredFirst = EscapedType(0x02);
    const TTypeCode RL1 = EscapedType(0x60), BL1 = EscapedType(0x80);
    const TSetting Long1 = Plain(ESettingMode::ReplayedFastLong, 1);
    const TSetting BuffersLong1 = Plain(ESettingMode::ReplayedFastBuffersLong, 1);
    const TSetting Replayed1 = Plain(ESettingMode::ReplayedFast, 1);
    const TSetting Replayed2 = Plain(ESettingMode::ReplayedFast, 2);
    const TSetting Buffers1 = Plain(ESettingMode::ReplayedFastBuffers, 1);
    const auto Run = [](TBlocksBefore Blocks, TTypeCode Type, int Count, int64_t Size) {
        Blocks.insert(Blocks.end(), static_cast<size_t>(Count), {Type, Size});
        return Blocks;
    };
    const struct {
        const char* Name;
        TSetting Setting;
        TBlocksBefore Before;
        int32_t History;
    } Cases[] = {
        {"the stream's first block right before", Replayed1, {{Fresh1, 1000}}, 1},
        {"back to the stream's first block", Replayed1, Run({{Fresh1, Block}}, R1, 3, Block), 4},
        {"in block buffers back to the first block", Buffers1, Run({{Fresh1, 5000}}, B1, 2, 7000), 3},
        {"empty blocks are blocks of the history", Replayed1, Run({{Fresh1, 0}}, R1, 2, 0), 3},
        {"the warm-up reached at exactly 512 KiB", Replayed1, Run({{HC9, 10}}, R1, 8, Block), 8},
        {"one byte short of the warm-up reaches on", Replayed1, Run({{Fresh1, 100}, {R1, Block - 1}}, R1, 7, Block), 9},
        {"one block beyond the warm-up", Replayed1, {{HC9, 1}, {R1, 600 << 10}}, 1},
        {"the first block that ends the warm-up", Replayed1, {{HC9, 1}, {Fresh1, 512 << 10}}, 1},
        {"another type in between", Replayed1, {{Fresh1, 1000}, {R1, 1000}, {HC9, 1000}, {R1, 1000}}, -1},
        {"another type right before", Replayed1, {{Fresh1, 1000}, {HC9, 1000}}, -1},
        {"the other replayed families in between",
         Replayed1,
         {{Fresh1, 1000}, {B1, 1000}, {RL1, 1000}, {BL1, 1000}, {R1, 1000}},
         5},
        {"a first block of another acceleration", Replayed1, {{Fresh2, 1000}, {R1, 1000}}, -1},
        {"replayed blocks of another acceleration", Replayed2, {{Fresh2, 1000}, {R1, 1000}}, -1},
        {"of the setting's own acceleration", Replayed2, {{Fresh2, 1000}, {R2, 1000}}, 2},
        {"a one-shot fast block is no first block", Replayed1, {{OneShot1, 1000}}, -1},
        {"nothing before", Replayed1, {}, -1},
        {"replayed blocks with nothing before them", Replayed1, {{R1, 1000}, {R1, 1000}}, -1},
        {"a first block of exactly 16 MiB", Replayed1, {{Fresh1, 16 * MiB}}, 1},
        {"a block over 16 MiB", Replayed1, {{Fresh1, 10}, {R1, 16 * MiB + 1}}, -1},
        {"over 16 MiB with the first block", Replayed1, {{Fresh1, 16 * MiB - 100}, {R1, 101}}, -1},
        {"the long warm-up reached at exactly 2 MiB", Long1, Run({{HC9, 10}}, R1, 32, Block), 32},
        {"the long warm-up over the short one", Long1, Run({{Fresh1, 10}}, B1, 20, Block), 21},
        {"the long warm-up in block buffers", BuffersLong1, Run({{Fresh1, 10}}, BL1, 3, Block), 4},
        {"a long warm-up past 32 blocks", Long1, Run({{Fresh1, 10}}, R1, 32, Block - 1), -1},
        {"32 blocks back to the first", Replayed1, Run({{Fresh1, 10}}, R1, 31, 10), 32},
        {"33 blocks back to the first", Replayed1, Run({{Fresh1, 10}}, R1, 32, 10), -1},
        {"33 empty blocks", Replayed1, Run({{Fresh1, 0}}, R1, 32, 0), -1},
        {"a stored block in between", Replayed1, {{Fresh1, 1000}, {R1, 1000}, {Stored, 1000}, {R1, 1000}}, 4},
        {"stored blocks in block buffers", Buffers1, {{Fresh1, 1000}, {Stored, 1000}, {Stored, 1000}}, 3},
        {"a stored first block", Replayed1, {{HC9, 10}, {StoredFirst, 1000}, {R1, 1000}}, 2},
        {"a stored first block of any acceleration", Replayed2, {{StoredFirst, 1000}, {Stored, 10}}, 2},
        {"stored blocks with nothing before them", Replayed1, {{Stored, 1000}, {R1, 1000}}, -1},
        {"a setting that is not replayed", Plain(ESettingMode::FreshFast, 1), {{Fresh1, 1000}}, -1},
        {"nor is HC", Plain(ESettingMode::HC, 9), {{HC9, 1000}}, -1},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(HistoryOf(Case.Setting, Case.Before), Case.History);
    }
}

// A linked frame at a fast level, each later block rebuilt after the
// history the rule gives: the frame API handed the whole frame, or small
// pieces it buffers itself (in one buffer), and a block at a time from the
// caller's buffer as the lz4 tool hands it (in block buffers, the 64 KiB
// saved between blocks).
struct TReplayedFrame {
    std::string Name;
    std::function<TBytes(const TBytes&)> Make;
    TSetting Setting;
};

std::vector<TReplayedFrame> ReplayedFrames() {
    // The lz4 tool flushes each call's bytes (its last block too comes from
    // its own buffer); without that the frame API keeps a short last piece
    // and compresses it later right behind the 64 KiB it saved.
    const auto Mode = [](int Level, bool AutoFlush = false) {
        fixture::TFrameMode Made;
        Made.Linked = true;
        Made.Level = Level;
        Made.AutoFlush = AutoFlush;
        return Made;
    };
    const auto Tool = [](const std::string& Options) {
        return [Options](const TBytes& Text) { return fixture::Lz4Tool(Text, Options); };
    };
    const auto Replayed = [](int Acceleration) { return Plain(ESettingMode::ReplayedFast, Acceleration); };
    const auto Buffers = [](int Acceleration) { return Plain(ESettingMode::ReplayedFastBuffers, Acceleration); };
    return {
        {"the frame in one call, level 0", [=](const TBytes& Text) { return fixture::Frame(Text, Mode(0)); },
         Replayed(1)},
        {"the frame in one call, level -3", [=](const TBytes& Text) { return fixture::Frame(Text, Mode(-3)); },
         Replayed(4)},
        {"updates of 10,000 bytes", [=](const TBytes& Text) { return fixture::StreamedFrame(Text, 10000, Mode(0)); },
         Replayed(1)},
        {"a block at a time, flushed",
         [=](const TBytes& Text) { return fixture::StreamedFrame(Text, 0x10000, Mode(0, true)); }, Buffers(1)},
        {"a block at a time, flushed, level -2",
         [=](const TBytes& Text) { return fixture::StreamedFrame(Text, 0x10000, Mode(-2, true)); }, Buffers(3)},
        {"the lz4 tool, -1 -BD -B4", Tool("-1 -BD -B4"), Buffers(1)},
        {"the lz4 tool, --fast=3 -BD -B4", Tool("--fast=3 -BD -B4"), Buffers(4)},
    };
}

TEST(Setting, TheLaterBlocksOfLinkedFastFramesRebuildAfterTheirHistory) {
    ASSERT_EQ(std::system("lz4 --version >/dev/null 2>&1"), 0) << "no lz4 tool (scripts/deps.sh installs it)";
    // Eleven whole blocks and a short one, so that the last blocks' history
    // is the warm-up (over text whose words change as it goes, which the
    // fast compressor forgets); and text whose words recur throughout, in
    // few enough blocks that every block's history reaches back to the
    // first.
    const struct {
        const char* Name;
        TBytes Text;
        size_t Blocks;
    } Texts[] = {
        {"text of changing words", fixture::Varied(11 * 0x10000 + 12345, 23), 12},
        {"text of changing words and random blocks",
         fixture::Concat({fixture::Incompressible(0x10000, 25), fixture::Varied(4 * 0x10000, 26),
                          fixture::Incompressible(0x10000, 27), fixture::Varied(5 * 0x10000 + 999, 100)}),
         12},
        {"one text", fixture::Compressible(8 * 0x10000 + 23456, 24), 9},
    };
    for (const auto& Text : Texts)
        for (const TReplayedFrame& Case : ReplayedFrames()) {
            SCOPED_TRACE(std::string(Text.Name) + ", " + Case.Name);
            const TSetting Setting = Case.Setting;
            const TSetting First = Plain(ESettingMode::FreshFast, Setting.Parameter);
            const std::vector<fixture::TFrameBlock> Blocks = fixture::FrameBlocks(Case.Make(Text.Text));
            ASSERT_EQ(Blocks.size(), Text.Blocks);
            TMemoryStream Buffer;
            // A stored block is in the history as one, the stream's first too.
            const auto Stored = [](bool Head) {
                return SettingType(Plain(Head ? ESettingMode::StoredFirst : ESettingMode::Stored, 1));
            };
            if (!Blocks[0].Stored) {
                EXPECT_EQ(Block(First, Blocks[0].Plain, {}, Buffer), Blocks[0].Packed);
            }
            TBlocksBefore Before{
                {Blocks[0].Stored ? Stored(true) : SettingType(First), static_cast<int64_t>(Blocks[0].Plain.size())}};
            bool WarmedUp = false;
            for (size_t I = 1; I < Blocks.size(); ++I) {
                SCOPED_TRACE("block " + std::to_string(I));
                const fixture::TFrameBlock& Frame = Blocks[I];
                if (Frame.Stored) {
                    Before.push_back({Stored(false), static_cast<int64_t>(Frame.Plain.size())});
                    continue;
                }
                const int32_t Count = HistoryOf(Setting, Before);
                ASSERT_GT(Count, 0);
                WarmedUp = WarmedUp || Count < static_cast<int32_t>(I);
                std::vector<TBytes> History;
                std::vector<int32_t> Sizes;
                for (size_t J = I - static_cast<size_t>(Count); J < I; ++J) {
                    History.push_back(Blocks[J].Plain);
                    Sizes.push_back(Size(Blocks[J].Plain));
                }
                const TBytes Data = fixture::Concat(History);
                const TDictionary Dictionary{Data.data(), Size(Data), Sizes.data(), Count};
                EXPECT_EQ(Block(Setting, Frame.Plain, Dictionary, Buffer), Frame.Packed);
                // The fixture's own replay agrees, and the history matters
                // to a whole block where the window before it holds more
                // than the random bytes of a stored block.
                EXPECT_EQ(fixture::ReplayedFastBlock(History, Frame.Plain, Setting.Parameter,
                                                     Setting.Mode == ESettingMode::ReplayedFastBuffers),
                          Frame.Packed);
                if (Frame.Plain.size() == 0x10000 && !Blocks[I - 1].Stored) {
                    EXPECT_NE(fixture::FreshStreamFastBlock(Frame.Plain, Setting.Parameter), Frame.Packed);
                }
                const std::optional<TSetting> Found =
                    FindSetting(ESettingForm::PlainBlock, Frame.Plain.data(), Size(Frame.Plain), Frame.Packed.data(),
                                Size(Frame.Packed), Dictionary, Buffer);
                ASSERT_TRUE(Found.has_value());
                EXPECT_TRUE(Found->Replayed()) << SettingName(*Found);
                EXPECT_EQ(Block(*Found, Frame.Plain, Dictionary, Buffer), Frame.Packed) << SettingName(*Found);
                Before.push_back({SettingType(Setting), static_cast<int64_t>(Frame.Plain.size())});
            }
            EXPECT_EQ(WarmedUp, Text.Blocks > 9);
        }
}

// A history that is not the blocks before gives other bytes: the blocks in
// another order, or one of them left out.
TEST(Setting, AReplayedBlockDependsOnItsWholeHistory) {
    const TBytes Text = fixture::Compressible(4 * 30000, 24);
    std::vector<TBytes> Pieces;
    for (size_t At = 0; At < Text.size(); At += 30000)
        Pieces.emplace_back(Text.begin() + static_cast<long>(At), Text.begin() + static_cast<long>(At + 30000));
    const TBytes Last = Pieces.back();
    Pieces.pop_back();
    for (const bool Buffers : {false, true}) {
        SCOPED_TRACE(Buffers ? "block buffers" : "one buffer");
        const TSetting Setting = Plain(Buffers ? ESettingMode::ReplayedFastBuffers : ESettingMode::ReplayedFast, 1);
        const auto Made = [&](const std::vector<TBytes>& History) {
            const TBytes Data = fixture::Concat(History);
            std::vector<int32_t> Sizes;
            for (const TBytes& Each : History) Sizes.push_back(Size(Each));
            TMemoryStream Buffer;
            return Block(Setting, Last, {Data.data(), Size(Data), Sizes.data(), static_cast<int32_t>(Sizes.size())},
                         Buffer);
        };
        const TBytes Right = Made(Pieces);
        EXPECT_EQ(Right, fixture::ReplayedFastBlock(Pieces, Last, 1, Buffers));
        EXPECT_NE(Right, Made({Pieces[1], Pieces[0], Pieces[2]}));
        EXPECT_NE(Right, Made({Pieces[0], Pieces[1]}));
        EXPECT_NE(Right, fixture::ReplayedFastBlock(Pieces, Last, 1, !Buffers));
    }
}

// Sizes that do not describe the history make no block: they add up to
// less or more than its bytes, one is negative, or the bytes are missing.
TEST(Setting, AHistoryWhoseSizesDisagreeMakesNoBlock) {
    const TBytes Data = fixture::Compressible(40000, 25);
    const TBytes Last = fixture::Compressible(5000, 26);
    const struct {
        const char* Name;
        const uint8_t* Data;
        std::vector<int32_t> Sizes;
        bool Makes;
    } Cases[] = {
        {"sizes that describe it", Data.data(), {30000, 10000}, true},
        {"less", Data.data(), {30000}, false},
        {"more", Data.data(), {30000, 20000}, false},
        {"a negative size", Data.data(), {50000, -10000}, false},
        {"no bytes", nullptr, {30000, 10000}, false},
    };
    for (const ESettingMode Mode : {ESettingMode::ReplayedFast, ESettingMode::ReplayedFastBuffers})
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            TMemoryStream Buffer;
            const TDictionary History{Case.Data, Size(Data), Case.Sizes.data(),
                                      static_cast<int32_t>(Case.Sizes.size())};
            EXPECT_EQ(CompressBlock(Plain(Mode, 1), Last.data(), Size(Last), History, Buffer) > 0, Case.Makes);
        }
}

// ---- the lz4 tool's own output

TEST(Setting, TheLz4ToolsBlocksRebuild) {
    // A machine without the tool cannot run this test: that is a failure
    // (scripts/deps.sh installs the tool), never a skip.
    ASSERT_EQ(std::system("lz4 --version >/dev/null 2>&1"), 0) << "no lz4 tool (scripts/deps.sh installs it)";
    fixture::TTempDirectory Directory;
    const std::string Input = Directory.Path() + "/input";
    fixture::WriteFile(Input, fixture::Compressible(600000, 15));
    const char* Modes[] = {"-1", "-9", "--fast=3", "-12 --favor-decSpeed", "-BD -B4 -9", "-BD -B4 -12", "-l -9"};
    for (const char* Mode : Modes) {
        SCOPED_TRACE(Mode);
        const std::string Output = Directory.Path() + "/output";
        const std::string Command = std::string("lz4 -q -f ") + Mode + " " + Input + " " + Output;
        ASSERT_EQ(std::system(Command.c_str()), 0);
        const std::vector<TUnit> Units = UnitsOf(Contents(Output), std::strstr(Mode, "-BD"), {});
        ASSERT_FALSE(Units.empty());
        for (const TUnit& Unit : Units) {
            TMemoryStream Buffer;
            const std::optional<TSetting> Found =
                FindSetting(Unit.Form, Unit.Plain.data(), Size(Unit.Plain), Unit.Packed.data(), Size(Unit.Packed),
                            DictionaryOf(Unit), Buffer);
            EXPECT_TRUE(Found && Rebuilds(*Found, Unit));
        }
    }
}

}  // namespace
}  // namespace zeridez
