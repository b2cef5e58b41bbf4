// The bytes of a database file: records written and read field by field in
// little-endian order, the rule that only whole records count, and the
// header of a `.zlx` file and the reasons one is skipped.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/Errors.h"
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

// Version 2: a second type byte after each record's first.  The escape's
// second byte is any byte; after any other type only 0 is due.
const std::vector<TChunkRecord> WideRecords = {
    {512, 2000, 600, 0x1F20},
    {-1, INT32_MIN, INT32_MAX, 0xFF},
    {7, 8, 9, 0x1F00},
    {0x12345678, static_cast<int32_t>(0xABCDEF01u), static_cast<int32_t>(0xF6543210u), 0x1F5F},
};
const TBytes WideRecordBytes = {
    0x00, 0x02, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x1F, 0x20,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x00,  //
    0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x1F, 0x00,  //
    0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB, 0x10, 0x32, 0x54, 0xF6, 0x1F, 0x5F,
};

TEST(DatabaseFile, ZlxOfAnEscapedTypeIsVersion2WithTwoTypeBytes) {
    const TBytes Signature = fixture::Incompressible(SignatureSize, 23);
    const TBytes File = EncodeZlxFile(ZlxRepeat, Signature.data(), WideRecords);
    EXPECT_TRUE(File == fixture::Concat({{'Z', 'L', 'X', 0x02, 0x01, 0x00, 0x00, 0x00}, Signature, WideRecordBytes}));
    const TZlxHeader Header = ReadZlxHeader(File.data(), static_cast<int64_t>(File.size()));
    EXPECT_EQ(Header.Fault, "");
    EXPECT_EQ(Header.Version, ZlxEscapeVersion);
    const std::vector<TChunkRecord> Read = DecodeChunkRecords(
        File.data() + ZlxHeaderSize + SignatureSize, WideRecordBytes.size(), EDatabaseKind::Zlx, Header.Version);
    ASSERT_EQ(Read.size(), WideRecords.size());
    for (size_t I = 0; I < Read.size(); ++I) EXPECT_EQ(Fields(Read[I]), Fields(WideRecords[I])) << I;
    // Without an escaped type the same writer keeps version 1, byte for
    // byte what it wrote before there was a version 2.
    EXPECT_EQ(EncodeZlxFile(0, Signature.data(), Records)[3], ZlxVersion);
}

TEST(DatabaseFile, OneTypeByteHoldsNoEscapedType) {
    const TBytes Signature = fixture::Incompressible(SignatureSize, 24);
    EXPECT_THROW(EncodeDatabaseFile(Signature.data(), {{0, 100, 50, 2}, {50, 100, 50, 0x1F20}}), ERangeError);
}

// What each pair of type bytes reads as: in version 2 the escape and the
// byte behind it, a lone byte before 0, and any other pair as both bytes (a
// type that names no setting); in version 1 the escape is a byte like any.
TEST(DatabaseFile, TypeBytesReadAsTheVersionLaysThemOut) {
    const struct {
        uint8_t Version;
        TBytes Type;
        uint16_t Read;
    } Cases[] = {
        {ZlxEscapeVersion, {0x1F, 0x41}, 0x1F41},
        {ZlxEscapeVersion, {0x1F, 0x00}, 0x1F00},
        {ZlxEscapeVersion, {0x10, 0x00}, 0x10},
        {ZlxEscapeVersion, {0x00, 0x00}, 0x00},
        {ZlxEscapeVersion, {0x10, 0x05}, 0x1005},
        {ZlxEscapeVersion, {0x00, 0x20}, 0x0020},
        {ZlxVersion, {0x1F}, 0x1F},
        {ZlxVersion, {0xE0}, 0xE0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Version) + ": " + std::to_string(Case.Read));
        const TBytes Record = fixture::Concat({TBytes(12, 0), Case.Type});
        const std::vector<TChunkRecord> Read =
            DecodeChunkRecords(Record.data(), Record.size(), EDatabaseKind::Zlx, Case.Version);
        ASSERT_EQ(Read.size(), 1u);
        EXPECT_EQ(Read[0].ChunkType, Case.Read);
    }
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
    {"Version2", {'Z', 'L', 'X', 2, 1, 0, 0, 0}, 520 + 14, ZlxRepeat, ""},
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
    {"Version3", {'Z', 'L', 'X', 3, 1, 0, 0, 0}, 520, 0, "unknown version 3"},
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
    uint8_t Version = ZlxVersion;
};

class DatabaseFileLayout : public testing::TestWithParam<TLayoutCase> {};

TEST_P(DatabaseFileLayout, CountsWholeRecordsAfterTheSignature) {
    EXPECT_EQ(ChunkRecordCount(GetParam().FileSize, GetParam().Kind, GetParam().Version), GetParam().Records);
    EXPECT_EQ(IgnoredTail(GetParam().FileSize, GetParam().Kind, GetParam().Version), GetParam().Tail);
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
                    TLayoutCase{Zlx, 534, 1, 1}, TLayoutCase{Zlx, 520 + 13 * 4 + 12, 4, 12},
                    // Version 2's records are one byte longer.
                    TLayoutCase{Zlx, 533, 0, 13, ZlxEscapeVersion}, TLayoutCase{Zlx, 534, 1, 0, ZlxEscapeVersion},
                    TLayoutCase{Zlx, 520 + 13 * 14, 13, 0, ZlxEscapeVersion},
                    TLayoutCase{Zlx, 520 + 14 * 4 + 13, 4, 13, ZlxEscapeVersion},
                    // A .zlm file has no version: its records stay 13 bytes.
                    TLayoutCase{Zlm, 512 + 14, 1, 1, ZlxEscapeVersion}),
    [](const testing::TestParamInfo<TLayoutCase>& Info) {
        return std::string(Info.param.Kind == Zlx ? "Zlx" : "Zlm") + "V" + std::to_string(Info.param.Version) +
               "Bytes" + std::to_string(Info.param.FileSize);
    });

}  // namespace
}  // namespace zeridez
