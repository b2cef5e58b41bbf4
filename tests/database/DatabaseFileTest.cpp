// The bytes of a database file: records written and read field by field in
// little-endian order, and the rule that only whole records count.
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
    int64_t FileSize;
    int64_t Records;
    int64_t Tail;
};

class DatabaseFileLayout : public testing::TestWithParam<TLayoutCase> {};

TEST_P(DatabaseFileLayout, CountsWholeRecordsAfterTheSignature) {
    EXPECT_EQ(ChunkRecordCount(GetParam().FileSize), GetParam().Records);
    EXPECT_EQ(IgnoredTail(GetParam().FileSize), GetParam().Tail);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DatabaseFileLayout,
                         testing::Values(TLayoutCase{0, 0, 0}, TLayoutCase{511, 0, 0}, TLayoutCase{512, 0, 0},
                                         TLayoutCase{524, 0, 12}, TLayoutCase{525, 1, 0}, TLayoutCase{526, 1, 1},
                                         TLayoutCase{512 + 13 * 4, 4, 0},
                                         TLayoutCase{512 + int64_t{13} * 300000000 + 7, 300000000, 7}),
                         [](const testing::TestParamInfo<TLayoutCase>& Info) {
                             return "Bytes" + std::to_string(Info.param.FileSize);
                         });

}  // namespace
}  // namespace zeridez
