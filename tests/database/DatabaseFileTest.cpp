// The bytes of a database file: records written and read field by field in
// little-endian order, the rule that only whole records count, and the
// header of a `.zlx` file and the reasons one is skipped.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Fields;
using fixture::TBytes;

// The extremes of every field, and a record whose bytes all differ, so that
// a field written in the wrong order or at the wrong place shows.
const std::vector<TChunkRecord> Records = {
    {512, 2000, 600, 2},
    {-1, INT32_MIN, INT32_MAX, 255},
    {0x12345678, static_cast<int32_t>(0xABCDEF01u), static_cast<int32_t>(0xF6543210u), 1},
};
const TBytes RecordBytes = {
    0x00, 0x02, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x02,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,  //
    0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB, 0x10, 0x32, 0x54, 0xF6, 0x01,
};

TEST(DatabaseFile, IsTheSignatureThenEachRecordLittleEndian) {
    const TBytes Signature = fixture::Incompressible(SignatureSize, 21);
    const TBytes File = EncodeDatabaseFile(Signature.data(), Records);
    EXPECT_TRUE(File == fixture::Concat({Signature, RecordBytes}));
    EXPECT_TRUE(EncodeDatabaseFile(Signature.data(), {}) == Signature);
}

TEST(DatabaseFile, ZlxIsItsHeaderThenTheSameSignatureAndRecords) {
    const TBytes Signature = fixture::Incompressible(SignatureSize, 22);
    // Flags with all bytes different, so that their byte order shows.
    const TBytes File = EncodeZlxFile(0x80402001u, Signature.data(), Records);
    EXPECT_TRUE(File == fixture::Concat({{'Z', 'L', 'X', 0x01, 0x01, 0x20, 0x40, 0x80}, Signature, RecordBytes}));
    const TBytes Empty = EncodeZlxFile(ZlxRepeat, Signature.data(), {});
    EXPECT_TRUE(Empty == fixture::Concat({{'Z', 'L', 'X', 0x01, 0x01, 0x00, 0x00, 0x00}, Signature}));
    EXPECT_EQ(ReadZlxHeader(Empty.data(), static_cast<int64_t>(Empty.size())).Flags, ZlxRepeat);
    EXPECT_EQ(ReadZlxHeader(Empty.data(), static_cast<int64_t>(Empty.size())).Fault, "");
}

struct THeaderCase {
    const char* Name;
    TBytes Head;
    int64_t FileSize;
    uint32_t Flags;
    const char* Fault;
};

const THeaderCase HeaderCases[] = {
    {"NoFlags", {'Z', 'L', 'X', 1, 0, 0, 0, 0}, 520, 0, ""},
    {"Repeat", {'Z', 'L', 'X', 1, 1, 0, 0, 0}, 520 + 13, ZlxRepeat, ""},
    {"Empty", {}, 0, 0, "shorter than its 8-byte header and the 512-byte signature (0 bytes)"},
    {"HeaderOnly",
     {'Z', 'L', 'X', 1, 0, 0, 0, 0},
     8,
     0,
     "shorter than its 8-byte header and the 512-byte signature (8 bytes)"},
    // The size is judged before the header: a short file's bytes are not read.
    {"OneShortOfTheSignature",
     {'Z', 'L', 'X', 9, 0, 0, 0, 0},
     519,
     0,
     "shorter than its 8-byte header and the 512-byte signature (519 bytes)"},
    {"LowerCaseMagic", {'z', 'l', 'x', 1, 0, 0, 0, 0}, 520, 0, "no ZLX magic"},
    {"ZlmMagic", {'Z', 'L', 'M', 1, 0, 0, 0, 0}, 520, 0, "no ZLX magic"},
    {"Version0", {'Z', 'L', 'X', 0, 0, 0, 0, 0}, 520, 0, "unknown version 0"},
    {"Version2", {'Z', 'L', 'X', 2, 1, 0, 0, 0}, 520, 0, "unknown version 2"},
    {"Version255", {'Z', 'L', 'X', 255, 0, 0, 0, 0}, 520, 0, "unknown version 255"},
    {"FlagBit1", {'Z', 'L', 'X', 1, 3, 0, 0, 0}, 520, 0, "unknown flags 0x00000003"},
    {"FlagBit31", {'Z', 'L', 'X', 1, 0, 0, 0, 0x80}, 520, 0, "unknown flags 0x80000000"},
};

class ZlxHeader : public testing::TestWithParam<THeaderCase> {};

TEST_P(ZlxHeader, GivesTheFlagsOrWhyTheFileIsSkipped) {
    const THeaderCase& Case = GetParam();
    const TZlxHeader Header = ReadZlxHeader(Case.Head.data(), Case.FileSize);
    EXPECT_EQ(Header.Fault, Case.Fault);
    EXPECT_EQ(Header.Flags, Case.Flags);
}

INSTANTIATE_TEST_SUITE_P(Headers, ZlxHeader, testing::ValuesIn(HeaderCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DatabaseFile, RecordsReadBackAsWrittenAndATailIsIgnored) {
    for (size_t Tail = 0; Tail < ChunkRecordSize; ++Tail) {
        SCOPED_TRACE("tail of " + std::to_string(Tail));
        // A tail of 0x01 bytes would be a record of type 1 if it were read.
        TBytes Bytes = RecordBytes;
        Bytes.insert(Bytes.end(), Tail, 0x01);
        const std::vector<TChunkRecord> Read = DecodeChunkRecords(Bytes.data(), Bytes.size());
        ASSERT_EQ(Read.size(), Records.size());
        for (size_t I = 0; I < Read.size(); ++I) EXPECT_EQ(Fields(Read[I]), Fields(Records[I])) << I;
    }
    EXPECT_TRUE(DecodeChunkRecords(RecordBytes.data(), ChunkRecordSize - 1).empty());
}

struct TLayoutCase {
    EDatabaseKind Kind;
    int64_t FileSize;
    int64_t Records;
    int64_t Tail;
};

class DatabaseFileLayout : public testing::TestWithParam<TLayoutCase> {};

TEST_P(DatabaseFileLayout, CountsWholeRecordsAfterTheSignature) {
    EXPECT_EQ(ChunkRecordCount(GetParam().FileSize, GetParam().Kind), GetParam().Records);
    EXPECT_EQ(IgnoredTail(GetParam().FileSize, GetParam().Kind), GetParam().Tail);
}

constexpr EDatabaseKind Zlm = EDatabaseKind::Zlm;
constexpr EDatabaseKind Zlx = EDatabaseKind::Zlx;

INSTANTIATE_TEST_SUITE_P(
    Sizes, DatabaseFileLayout,
    testing::Values(TLayoutCase{Zlm, 0, 0, 0}, TLayoutCase{Zlm, 511, 0, 0}, TLayoutCase{Zlm, 512, 0, 0},
                    TLayoutCase{Zlm, 524, 0, 12}, TLayoutCase{Zlm, 525, 1, 0}, TLayoutCase{Zlm, 526, 1, 1},
                    TLayoutCase{Zlm, 512 + 13 * 4, 4, 0},
                    TLayoutCase{Zlm, 512 + int64_t{13} * 300000000 + 7, 300000000, 7},
                    // The header comes before the signature: 8 bytes more for the same records.
                    TLayoutCase{Zlx, 0, 0, 0}, TLayoutCase{Zlx, 519, 0, 0}, TLayoutCase{Zlx, 520, 0, 0},
                    TLayoutCase{Zlx, 525, 0, 5}, TLayoutCase{Zlx, 532, 0, 12}, TLayoutCase{Zlx, 533, 1, 0},
                    TLayoutCase{Zlx, 534, 1, 1}, TLayoutCase{Zlx, 520 + 13 * 4 + 12, 4, 12}),
    [](const testing::TestParamInfo<TLayoutCase>& Info) {
        return std::string(Info.param.Kind == Zlx ? "Zlx" : "Zlm") + "Bytes" + std::to_string(Info.param.FileSize);
    });

}  // namespace
}  // namespace zeridez
