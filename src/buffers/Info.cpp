/*
 * Rows sit end to end in one flat vector: with 3 columns, dropping the fifth row leaves 12 cells.
 */
#include "buffers/Info.h"

namespace zeridez {

void TInfo::AddRow() {
    Cells.resize(Cells.size() + static_cast<size_t>(ColCount), 0);
    ++RowCount;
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
