#include "buffers/Info.h"

#include <algorithm>

namespace zeridez {

void TInfo::AddRow() {
    Cells.resize(Cells.size() + static_cast<size_t>(ColCount), 0);
    ++RowCount;
}

void TInfo::DeleteRow(int32_t Row) {
    const auto Begin = Cells.begin();
    std::copy(Begin + static_cast<std::ptrdiff_t>(Index(Row + 1, 0)), Cells.end(),
              Begin + static_cast<std::ptrdiff_t>(Index(Row, 0)));
    DropLast();
}

void TInfo::DropLast() {
    if (RowCount <= 0) return;
    --RowCount;
    Cells.resize(Index(RowCount, 0));
}

void TInfo::Clear() {
    Cells.clear();
    RowCount = 0;
}

}  // namespace zeridez
