// The checks of a block's fields: what a stream block's head may hold, which
// fault is reported first and where, and how counts and lengths are read.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/BlockReader.h"
#include "support/ContainerBuilder.h"
#include "support/ContainerReader.h"

namespace zeridez {
namespace {

using fixture::TBytes;
using fixture::TContainerBuilder;
using fixture::TContainerReader;

struct TRowSeen {
    uint8_t Type;
    int32_t Size;
    bool operator==(const TRowSeen&) const = default;
};

// A stream block's head as it stands after its count: the rows' sizes (all
// of type 2 but the first, of type 1) and the total.
TBytes Head(const std::vector<int32_t>& Sizes, int64_t Total) {
    TContainerBuilder Builder;
    for (size_t I = 0; I < Sizes.size(); ++I) Builder.Byte(I == 0 ? 1 : 2).Int32(Sizes[I]);
    return Builder.Int64(Total).Bytes();
}

TEST(BlockReader, HandsEachRowOnAndStopsAtTheDataArea) {
    TBytes Bytes = Head({10, 0, 0x7FFFFFF0}, 10 + 0x7FFFFFF0);
    Bytes.push_back(0xAA);  // the data area's first byte
    TContainerReader Reader(Bytes);
    std::vector<TRowSeen> Rows;
    const int64_t Total = ReadStreamHead(Reader, 3, [&Rows](uint8_t Type, int32_t Size) {
        Rows.push_back({Type, Size});
    });
    EXPECT_EQ(Total, 10 + 0x7FFFFFF0);
    EXPECT_EQ(Rows, (std::vector<TRowSeen>{{1, 10}, {2, 0}, {2, 0x7FFFFFF0}}));
    EXPECT_EQ(Reader.At(), Bytes.size() - 1);
}

struct TMalformedCase {
    const char* Name;
    std::vector<int32_t> Sizes;
    int64_t Total;
    int64_t At;  // where the bad field begins, from the first row
    std::string Fault;
    size_t RowsHanded;  // rows handed on before the fault
};

const TMalformedCase MalformedCases[] = {
    {"NegativeSize", {10, -1, 11}, 20, 5, "stream 1 has the negative size -1", 1},
    {"NegativeSizeBeforeADisagreeingTotal", {INT_MIN}, 5, 0, "stream 0 has the negative size -2147483648", 0},
    {"TotalAboveTheSum", {10, 10}, 21, 10, "total 21 but the stream sizes add up to 20", 2},
    {"TotalBelowTheSum", {10, 10}, 19, 10, "total 19 but the stream sizes add up to 20", 2},
    {"NegativeTotal", {0}, -1, 5, "total -1 but the stream sizes add up to 0", 1},
    {"TotalOfTwoToThe31", {0x40000000, 0x40000000}, int64_t{1} << 31, 10, "total 2147483648 is not below 2^31", 2},
    {"SumThatWrapsTo32BitsOfTheTotal",
     {INT_MAX, INT_MAX, 2},
     0,
     15,
     "total 0 but the stream sizes add up to 4294967296",
     3},
};

class BlockReaderMalformed : public testing::TestWithParam<TMalformedCase> {};

TEST_P(BlockReaderMalformed, RefusesTheFirstBadFieldWithItsPlace) {
    const TMalformedCase& Case = GetParam();
    const TBytes Bytes = Head(Case.Sizes, Case.Total);
    TContainerReader Reader(Bytes);
    size_t Handed = 0;
    try {
        ReadStreamHead(Reader, static_cast<int32_t>(Case.Sizes.size()), [&Handed](uint8_t, int32_t) { ++Handed; });
        FAIL() << "accepted";
    } catch (const EMalformedBlock& Error) {
        EXPECT_EQ(Error.At(), Case.At);
        EXPECT_EQ(Error.Fault(), Case.Fault);
        EXPECT_EQ(std::string(Error.what()), "Malformed stream block: " + Case.Fault);
    }
    EXPECT_EQ(Handed, Case.RowsHanded);
}

INSTANTIATE_TEST_SUITE_P(Heads, BlockReaderMalformed, testing::ValuesIn(MalformedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A head cut short ends in the field reader's own error, never in a verdict
// on rows that are not there; a count far beyond the rows present is one.
TEST(BlockReader, AHeadCutShortEndsInTheFieldReadersError) {
    const TBytes Whole = Head({10, 20}, 30);
    for (const auto& [Count, Length] : {std::pair<int32_t, size_t>{2, 0},
                                        {2, 3},
                                        {2, 5},
                                        {2, 9},
                                        {2, 10},
                                        {2, Whole.size() - 1},
                                        {INT_MAX, Whole.size()}}) {
        SCOPED_TRACE("count " + std::to_string(Count) + ", " + std::to_string(Length) + " bytes");
        const TBytes Cut(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Length));
        TContainerReader Reader(Cut);
        try {
            ReadStreamHead(Reader, Count, [](uint8_t, int32_t) {});
            ADD_FAILURE() << "accepted";
        } catch (const EMalformedBlock& Error) {
            ADD_FAILURE() << "judged: " << Error.what();
        } catch (const std::runtime_error& Error) {
            EXPECT_STREQ(Error.what(), "container ends early");
        }
    }
}

TEST(BlockReader, CountsAndLengths) {
    for (const int32_t Count : {EndMarker, -2, INT_MIN}) EXPECT_TRUE(EndsContainer(Count)) << Count;
    for (const int32_t Count : {RawBlock, 1, INT_MAX}) EXPECT_FALSE(EndsContainer(Count)) << Count;
    const std::pair<int32_t, int32_t> Lengths[] = {{0, 0}, {1, 1}, {INT_MAX, INT_MAX}, {-1, 0}, {INT_MIN, 0}};
    for (const auto& [Field, Length] : Lengths) EXPECT_EQ(BlockLength(Field), Length) << Field;
}

}  // namespace
}  // namespace zeridez
