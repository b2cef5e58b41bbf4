// TInfo: the stream table, rows of a fixed number of 32-bit cells.
//
// The encoder keeps one row per chunk found in a window step, the decoder one
// per stream of a container block; how many columns there are and what they
// mean belongs to them.  Rows are appended as all zeros, filled, read and
// changed by index, dropped from the end and cleared after each unit of work;
// `Clear` keeps the storage for the next unit.
//
// Cells read back as unsigned 32-bit values.  While workers run, the drivers
// neither add nor delete rows, so the storage address stays fixed and threads
// may read any cell while each written cell has a single writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeridez {

class TInfo {
public:
    explicit TInfo(int32_t Columns) : ColCount(Columns) {}

    void AddRow();
    void SetLast(int32_t Column, uint32_t Value) { Cell(RowCount - 1, Column) = Value; }
    // 0 for a row at or past the end.
    uint32_t GetCell(int32_t Row, int32_t Column) const { return Row + 1 > RowCount ? 0 : Cells[Index(Row, Column)]; }
    void SetCell(int32_t Row, int32_t Column, uint32_t Value) { Cell(Row, Column) = Value; }
    void DropLast();
    void Clear();

    const int32_t ColCount;
    int32_t RowCount = 0;

private:
    std::size_t Index(int32_t Row, int32_t Column) const {
        return static_cast<std::size_t>(static_cast<int64_t>(Row) * ColCount + Column);
    }
    uint32_t& Cell(int32_t Row, int32_t Column) { return Cells[Index(Row, Column)]; }

    // RowCount x ColCount cells, row after row; capacity survives Clear.
    std::vector<uint32_t> Cells;
};

}  // namespace zeridez
