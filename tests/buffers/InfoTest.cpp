// The stream table: rows of 32-bit cells that are appended as zeros.
#include <gtest/gtest.h>

#include "buffers/Info.h"

namespace zeridez {
namespace {

// Builds three-column tables for the tests below, which check that cells never written, dropped or
// cleared read as zero and that the row count follows each change. Each value gets its own row,
// added before SetLast writes to it: 2 gives the cells 2, 0, 102, with the middle one left as
// AddRow made it.
TInfo TableOf(std::initializer_list<uint32_t> FirstCells) {
    TInfo Table(3);
    for (uint32_t Value : FirstCells) {
        Table.AddRow();
        Table.SetLast(0, Value);
        Table.SetLast(2, Value + 100);
    }
    return Table;
}

TEST(Info, RowsPastTheEndReadAsZero) {
    TInfo Table(7);
    EXPECT_EQ(Table.GetCell(0, 0), 0u);
    Table.AddRow();
    Table.SetLast(6, 9);
    EXPECT_EQ(Table.GetCell(0, 6), 9u);
    EXPECT_EQ(Table.GetCell(1, 6), 0u);
}

TEST(Info, RowsAddedAfterClearAreZeroAlthoughStorageIsReused) {
    TInfo Table = TableOf({1, 2});
    Table.Clear();
    EXPECT_EQ(Table.RowCount, 0);
    Table.AddRow();
    for (int32_t Column = 0; Column < 3; ++Column) EXPECT_EQ(Table.GetCell(0, Column), 0u);
}

// The dropped row held 3 and 103, so a stale cell would show both when read past the end and after
// the row is added again.
TEST(Info, DroppingTheLastRowKeepsTheOthersAndARowAddedInItsPlaceIsZero) {
    TInfo Table = TableOf({1, 2, 3});
    Table.DropLast();
    ASSERT_EQ(Table.RowCount, 2);
    for (int32_t Row = 0; Row < 2; ++Row) EXPECT_EQ(Table.GetCell(Row, 2), static_cast<uint32_t>(Row + 101));
    EXPECT_EQ(Table.GetCell(2, 0), 0u);
    Table.AddRow();
    for (int32_t Column = 0; Column < 3; ++Column) EXPECT_EQ(Table.GetCell(2, Column), 0u);
}

TEST(Info, DropLastOnAnEmptyTableKeepsZeroRows) {
    TInfo Table(4);
    Table.DropLast();
    EXPECT_EQ(Table.RowCount, 0);
}

TEST(Info, CellsReadBackUnsigned) {
    TInfo Table(1);
    Table.AddRow();
    Table.SetCell(0, 0, static_cast<uint32_t>(-1));
    // Widening to 64 bits exposes the sign: a signed cell of -1 would become 2^64 - 1 and not
    // 4294967295.
    EXPECT_EQ(static_cast<uint64_t>(Table.GetCell(0, 0)), 4294967295u);
}

// Rows without cells take no storage, so the count cannot be derived from the number of cells.
TEST(Info, ZeroColumnsStillCountRows) {
    TInfo Table(0);
    Table.AddRow();
    Table.AddRow();
    EXPECT_EQ(Table.RowCount, 2);
    Table.DropLast();
    EXPECT_EQ(Table.RowCount, 1);
}

}  // namespace
}  // namespace zeridez
