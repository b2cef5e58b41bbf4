// The checks of a block's fields: what a stream block's head may hold, which
// fault is reported first and where, how counts and lengths are read, and
// the extension marker: written, told apart on the first block only.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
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

// Types as the caller reads them: here 0x80 and above are linked and 0x10 to
// 0x1F unknown, and a row before the block is there or not.
ERowKind TestKind(uint8_t Type) {
    return Type >= 0x80 ? ERowKind::Linked : (Type & 0xF0) == 0x10 ? ERowKind::Unknown : ERowKind::Known;
}

struct TTypeCase {
    const char* Name;
    std::vector<std::pair<uint8_t, int32_t>> Rows;  // type and size
    bool RowBefore;
    int64_t At;         // -1: accepted
    std::string Fault;  // for a refused head
};

const TTypeCase TypeCases[] = {
    {"KnownAndLinkedAfterARow", {{2, 4}, {0x80, 0}, {0xFF, 6}}, false, -1, ""},
    {"LinkedFirstAfterAnEarlierBlock", {{0x81, 10}}, true, -1, ""},
    {"LinkedFirstWithNothingBefore",
     {{0x89, 10}, {2, 1}},
     false,
     0,
     "stream 0 has the linked type 137, but no stream comes before it"},
    {"UnknownAfterKnownRows", {{2, 4}, {1, 5}, {0x1D, 6}}, true, 10, "stream 2 has the unknown type 29"},
    // A row's type comes before its size, and both before a later row's.
    {"UnknownTypeBeforeItsNegativeSize", {{2, 4}, {0x10, -3}}, true, 5, "stream 1 has the unknown type 16"},
    {"NegativeSizeBeforeALaterUnknownType", {{2, -1}, {0x10, 3}}, true, 0, "stream 0 has the negative size -1"},
};

class BlockReaderTypes : public testing::TestWithParam<TTypeCase> {};

TEST_P(BlockReaderTypes, AreCheckedWithTheirRowsInFieldOrder) {
    const TTypeCase& Case = GetParam();
    TContainerBuilder Builder;
    int64_t Sum = 0;
    for (const auto& [Type, Size] : Case.Rows) {
        Builder.Byte(Type).Int32(Size);
        Sum += Size;
    }
    const TBytes Bytes = Builder.Int64(Sum).Bytes();
    TContainerReader Reader(Bytes);
    std::vector<TRowSeen> Rows;
    const auto OnRow = [&Rows](uint8_t Type, int32_t Size) { Rows.push_back({Type, Size}); };
    const auto Count = static_cast<int32_t>(Case.Rows.size());
    try {
        const TStreamHead Head = ReadStreamHead(Reader, Count, false, OnRow, TestKind, Case.RowBefore);
        EXPECT_EQ(Case.At, -1) << "accepted";
        EXPECT_EQ(Head.Total, Sum);
        EXPECT_EQ(Rows.size(), Case.Rows.size());
    } catch (const EMalformedBlock& Error) {
        EXPECT_EQ(Error.At(), Case.At);
        EXPECT_EQ(Error.Fault(), Case.Fault);
        EXPECT_EQ(Rows.size(), static_cast<size_t>(Case.At / StreamRowSize)) << "rows handed on before the fault";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockReaderTypes, testing::ValuesIn(TypeCases),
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

// ------------------------------------------------------------- checked rows

// A checked block's rows carry their checks after their sizes: handed on to
// a caller that takes them, skipped for one that does not, and a fault is
// placed by rows of 9 bytes.
TEST(CheckedRows, HandTheirChecksOnAndPlaceFaultsByTheirLength) {
    TContainerBuilder Builder;
    Builder.Byte(1).Int32(10).Int32(static_cast<int32_t>(0xDEADBEEF)).Byte(2).Int32(0).Int32(7).Int64(10);
    TBytes Bytes = Builder.Bytes();
    Bytes.push_back(0xAA);
    struct TCheckedRow {
        uint8_t Type;
        int32_t Size;
        uint32_t Check;
        bool operator==(const TCheckedRow&) const = default;
    };
    std::vector<TCheckedRow> Rows;
    TContainerReader Reader(Bytes);
    const TStreamHead Head = ReadStreamHead(
        Reader, 2, false,
        [&Rows](uint8_t Type, int32_t Size, uint32_t Check) {
            Rows.push_back({Type, Size, Check});
        },
        TAnyType{}, false, true);
    EXPECT_EQ(Head.Total, 10);
    EXPECT_EQ(Rows, (std::vector<TCheckedRow>{{1, 10, 0xDEADBEEF}, {2, 0, 7}}));
    EXPECT_EQ(Reader.At(), Bytes.size() - 1);

    TContainerReader Again(Bytes);
    std::vector<TRowSeen> Seen;
    ReadStreamHead(
        Again, 2, false,
        [&Seen](uint8_t Type, int32_t Size) {
            Seen.push_back({Type, Size});
        },
        TAnyType{}, false, true);
    EXPECT_EQ(Seen, (std::vector<TRowSeen>{{1, 10}, {2, 0}}));
    EXPECT_EQ(Again.At(), Bytes.size() - 1);

    const struct {
        TBytes Head;
        int64_t At;
    } Faults[] = {
        {TContainerBuilder().Byte(2).Int32(3).Int32(0).Byte(2).Int32(-1).Int32(0).Int64(3).Bytes(), CheckedRowSize},
        {TContainerBuilder().Byte(2).Int32(3).Int32(0).Byte(2).Int32(4).Int32(0).Int64(3).Bytes(), 2 * CheckedRowSize},
    };
    for (const auto& Fault : Faults) {
        TContainerReader Bad(Fault.Head);
        try {
            ReadStreamHead(
                Bad, 2, false, [](uint8_t, int32_t) {}, TAnyType{}, false, true);
            ADD_FAILURE() << "accepted";
        } catch (const EMalformedBlock& Error) {
            EXPECT_EQ(Error.At(), Fault.At) << Error.what();
        }
    }
}

// ------------------------------------------------------------------ marker

// The block after its count, as a reader sees it.
TBytes AfterCount(const TContainerBuilder& Block) { return TBytes(Block.Bytes().begin() + 4, Block.Bytes().end()); }

// Both versions a reader knows: 1, marked, and 2, checked, which the
// encoder writes.
TEST(ExtensionMarker, IsWrittenAsSeventeenBytesAndReadBackOnTheFirstBlock) {
    for (const uint8_t Version : {ExtensionVersion, CheckedVersion}) {
        SCOPED_TRACE("version " + std::to_string(Version));
        TMemoryStream Stream;
        WriteExtensionMarker(Stream, Version);
        const TBytes Written(Stream.Memory(), Stream.Memory() + Stream.Length());
        EXPECT_TRUE(Written == (TBytes{1, 0, 0, 0, 0x5A, 0, 0, 0, 0, 'Z', 'R', 'X', Version, 0, 0, 0, 0}));
        EXPECT_TRUE(Written == TContainerBuilder().Marker(Version).Bytes());

        TBytes Bytes(Written.begin() + 4, Written.end());
        Bytes.push_back(0xAA);  // the next block's first byte
        TContainerReader Reader(Bytes);
        size_t Handed = 0;
        const TStreamHead Head = ReadStreamHead(Reader, 1, true, [&Handed](uint8_t, int32_t) { ++Handed; });
        EXPECT_TRUE(Head.Marker);
        EXPECT_EQ(Head.Version, Version);
        EXPECT_EQ(Handed, 0u);
        EXPECT_EQ(Reader.At(), Bytes.size() - 1);
    }
    TMemoryStream Default;
    WriteExtensionMarker(Default);
    EXPECT_TRUE(TBytes(Default.Memory(), Default.Memory() + Default.Length()) == TContainerBuilder().Checked().Bytes());
}

TEST(ExtensionMarker, OfAnotherVersionIsRefusedWithItsNumber) {
    for (const int Version : {0, 3, 255}) {
        SCOPED_TRACE("version " + std::to_string(Version));
        const TBytes Bytes = AfterCount(TContainerBuilder().Marker(static_cast<uint8_t>(Version)));
        TContainerReader Reader(Bytes);
        try {
            ReadStreamHead(Reader, 1, true, [](uint8_t, int32_t) { ADD_FAILURE() << "row handed on"; });
            ADD_FAILURE() << "accepted";
        } catch (const EUnknownExtension& Error) {
            EXPECT_EQ(std::string(Error.what()), "Unsupported container extension version " + std::to_string(Version));
            EXPECT_NE(dynamic_cast<const EFormatError*>(&Error), nullptr);
        }
    }
}

// What looks like the marker but is not: an ordinary first block, read as
// any later block is, with the same rows handed on and the same verdict.
struct TNearMarkerCase {
    const char* Name;
    TContainerBuilder Block;  // count included
    const char* Fault;        // nullptr: a valid head
};

const std::vector<TNearMarkerCase> NearMarkerCases = {
    {"EmptyRowOfTheMarkersType", TContainerBuilder().Int32(1).Byte(0x5A).Int32(0).Int64(0), nullptr},
    {"AnotherType", TContainerBuilder().Int32(1).Byte(0x5B).Int32(0).Append({'Z', 'R', 'X', 1, 0, 0, 0, 0}),
     "total 22565466 but the stream sizes add up to 0"},
    {"RowNotEmpty", TContainerBuilder().Int32(1).Byte(0x5A).Int32(1).Append({'Z', 'R', 'X', 1, 0, 0, 0, 0}),
     "total 22565466 but the stream sizes add up to 1"},
    {"TwoRows",
     TContainerBuilder().Int32(2).Byte(0x5A).Int32(0).Byte(0x5A).Int32(0).Append({'Z', 'R', 'X', 1, 0, 0, 0, 0}),
     "total 22565466 but the stream sizes add up to 0"},
    {"NotZrx", TContainerBuilder().Int32(1).Byte(0x5A).Int32(0).Append({'Z', 'R', 'Y', 1, 0, 0, 0, 0}),
     "total 22631002 but the stream sizes add up to 0"},
    {"HighBytesNotZero", TContainerBuilder().Int32(1).Byte(0x5A).Int32(0).Append({'Z', 'R', 'X', 1, 0, 0, 0, 1}),
     "total 72057594060493402 but the stream sizes add up to 0"},
    {"NegativeSize", TContainerBuilder().Int32(1).Byte(0x5A).Int32(-1).Append({'Z', 'R', 'X', 1, 0, 0, 0, 0}),
     "stream 0 has the negative size -1"},
};

TEST(ExtensionMarker, ANearMarkerIsAnOrdinaryFirstBlock) {
    for (const TNearMarkerCase& Case : NearMarkerCases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Bytes = AfterCount(Case.Block);
        const int32_t Count = Case.Block.Bytes()[0];
        const auto Read = [&](bool First) {
            TContainerReader Reader(Bytes);
            std::vector<TRowSeen> Rows;
            std::string Fault;
            int64_t Total = -1;
            const auto OnRow = [&Rows](uint8_t Type, int32_t Size) { Rows.push_back({Type, Size}); };
            try {
                const TStreamHead Head = ReadStreamHead(Reader, Count, First, OnRow);
                EXPECT_FALSE(Head.Marker);
                Total = Head.Total;
            } catch (const EMalformedBlock& Error) {
                Fault = Error.Fault();
            }
            return std::tuple(Rows, Fault, Total);
        };
        const auto First = Read(true);
        EXPECT_EQ(First, Read(false));
        EXPECT_EQ(std::get<1>(First), Case.Fault ? Case.Fault : "");
    }
}

// On any block but the first the marker is a malformed block, exactly as a
// reader that knows no marker sees it; cut short, it ends in the field
// reader's error on every block.
TEST(ExtensionMarker, IsMalformedAfterTheFirstBlockAndCutShortIsAReadError) {
    const TBytes Bytes = AfterCount(TContainerBuilder().Marker());
    TContainerReader Reader(Bytes);
    try {
        ReadStreamHead(Reader, 1, [](uint8_t, int32_t) {});
        ADD_FAILURE() << "accepted";
    } catch (const EMalformedBlock& Error) {
        EXPECT_EQ(Error.At(), 5);
        EXPECT_STREQ(Error.what(), "Malformed stream block: total 22565466 but the stream sizes add up to 0");
    }
    for (size_t Length = 0; Length < Bytes.size(); ++Length) {
        SCOPED_TRACE(std::to_string(Length) + " bytes");
        const TBytes Cut(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Length));
        TContainerReader CutReader(Cut);
        try {
            ReadStreamHead(CutReader, 1, true, [](uint8_t, int32_t) {});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& Error) {
            EXPECT_STREQ(Error.what(), "container ends early");
        }
    }
}

}  // namespace
}  // namespace zeridez
