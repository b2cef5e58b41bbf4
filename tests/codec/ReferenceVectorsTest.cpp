// The reference vectors: one per setting a type byte names, each with its
// record; the real library makes every record, and each stand-in library
// differs in exactly the vectors of the settings it changes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "codec/Lz4Binding.h"
#include "codec/ReferenceVectors.h"
#include "codec/Setting.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "support/BoundLibrary.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TBoundTo;

TEST(ReferenceVectors, OneWithARecordForEverySettingATypeNames) {
    std::set<TTypeCode> Types;
    for (int Code = 0; Code <= 0xFFFF; ++Code) {
        const std::optional<TSetting> Setting = ParseSettingType(static_cast<TTypeCode>(Code));
        if (Setting) Types.insert(SettingType(*Setting));
    }
    std::set<TTypeCode> Covered;
    for (const TReferenceVector& Vector : ReferenceVectors()) {
        SCOPED_TRACE(ReferenceName(Vector.Setting, Vector.Setting.Parameter));
        EXPECT_EQ(Vector.Type, SettingType(Vector.Setting));
        EXPECT_TRUE(Covered.insert(Vector.Type).second);
        EXPECT_TRUE(Vector.RecordedSize.has_value());
        EXPECT_EQ(Vector.DictionarySize > 0, Vector.Setting.Linked() || Vector.Setting.Replayed());
        // The input is fixed: the same bytes each time, of the stated size.
        const std::vector<uint8_t> Input = ReferenceVectorInput(Vector);
        EXPECT_EQ(Input.size(), static_cast<size_t>(Vector.DictionarySize + Vector.PlainSize));
        EXPECT_EQ(ReferenceVectorInput(Vector), Input);
    }
    EXPECT_EQ(Covered, Types);
}

// The record is liblz4's own output: where the test's fixtures make a
// setting's bytes with the library called directly, they make the record.
TEST(ReferenceVectors, TheRecordIsWhatLiblz4MakesCalledDirectly) {
    int Checked = 0;
    for (const TReferenceVector& Vector : ReferenceVectors()) {
        const TSetting& Setting = Vector.Setting;
        SCOPED_TRACE(ReferenceName(Setting, Setting.Parameter));
        const std::vector<uint8_t> Input = ReferenceVectorInput(Vector);
        const bool Fast = Setting.Mode == ESettingMode::Fast;
        const bool Fresh = Setting.Mode == ESettingMode::FreshFast;
        const bool Replayed = Setting.Replayed();
        if (Setting.Mode != ESettingMode::HC && !Fast && !Fresh && !Replayed) continue;
        // A replayed vector's history is HistoryBlocks blocks of one size,
        // before its block.
        std::vector<fixture::TBytes> History;
        for (int32_t Block = 0; Block < Vector.HistoryBlocks; ++Block) {
            const auto Begin = Input.begin() + static_cast<long>(Vector.DictionarySize / Vector.HistoryBlocks) * Block;
            History.emplace_back(Begin, Begin + Vector.DictionarySize / Vector.HistoryBlocks);
        }
        const fixture::TBytes Block(Input.begin() + Vector.DictionarySize, Input.end());
        const bool Buffers =
            Setting.Mode == ESettingMode::ReplayedFastBuffers || Setting.Mode == ESettingMode::ReplayedFastBuffersLong;
        const fixture::TBytes Made = Setting.Form == ESettingForm::SubBlocks
                                         ? fixture::SubBlockChunkMadeWith(Input, Fast, Setting.Parameter)
                                     : Replayed ? fixture::ReplayedFastBlock(History, Block, Setting.Parameter, Buffers)
                                     : Fresh    ? fixture::FreshStreamFastBlock(Input, Setting.Parameter)
                                     : Fast     ? fixture::FastBlock(Input, Setting.Parameter)
                                                : fixture::PlainBlock(Input, Setting.Parameter);
        ASSERT_TRUE(Vector.RecordedSize.has_value());
        EXPECT_EQ(static_cast<int32_t>(Made.size()), *Vector.RecordedSize);
        EXPECT_EQ(ChunkCrc(0, Made.data(), Made.size()), Vector.RecordedCrc);
        ++Checked;
    }
    // HC at every level and fast at every acceleration, in both forms, fast
    // from a fresh stream at every acceleration, and replayed at every
    // acceleration in one buffer and in block buffers, after either warm-up
    // (a vector's history is shorter than both).
    EXPECT_EQ(Checked, 2 * (MaxHCLevel + MaxAcceleration) + MaxFreshAcceleration + 4 * MaxAcceleration);
}

TEST(ReferenceVectors, EachLibraryDiffersInTheSettingsItChanges) {
    struct TCase {
        const char* Name;
        std::string Library;
        std::function<bool(const TSetting&)> Changed;
    };
    const TCase Cases[] = {
        {"the real library", fixture::RealLibrary(), [](const TSetting&) { return false; }},
        {"the fast compressor otherwise from acceleration 3", ZERIDEZ_LZ4_FAST_OTHER,
         [](const TSetting& Setting) {
             return Setting.Form == ESettingForm::PlainBlock && Setting.Mode == ESettingMode::Fast &&
                    Setting.Parameter >= 3;
         }},
        // Sub-block chunks are linked streams without a dictionary call.
        {"a dictionary call that keeps half the window", ZERIDEZ_LZ4_SHORT_WINDOW,
         [](const TSetting& Setting) { return Setting.Linked(); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBoundTo Bound(Case.Library);
        for (const TReferenceResult& Result : RunReferenceVectors()) {
            const TSetting& Setting = Result.Vector->Setting;
            SCOPED_TRACE(ReferenceName(Setting, Setting.Parameter));
            EXPECT_GT(Result.Size, 0);
            EXPECT_EQ(Result.Matches(), !Case.Changed(Setting));
        }
    }
}

TEST(ReferenceVectors, NamesGiveTheFormAndTheRange) {
    EXPECT_EQ(ReferenceName({ESettingForm::PlainBlock, ESettingMode::HC, 9}, 9), "plain block, HC 9");
    EXPECT_EQ(ReferenceName({ESettingForm::SubBlocks, ESettingMode::Fast, 3}, 32), "sub-block chunk, fast 3..32");
    EXPECT_EQ(ReferenceName({ESettingForm::PlainBlock, ESettingMode::HCFavorDecompression, 10}, 12),
              "plain block, HC 10..12, favor decompression speed");
}

TEST(ReferenceVectors, NeedTheLibrary) {
    const TBoundTo Nothing(ExecutableDirectory() + "no-such-library.so");
    EXPECT_THROW(RunReferenceVectors(), ELz4Missing);
}

}  // namespace
}  // namespace zeridez
