/*
 * Words and raises the errors for a stream block's head. The row checks run as each row is read,
 * and the total is checked once all sizes are summed.
 */
#include "container/BlockReader.h"

namespace zeridez {

EMalformedBlock::EMalformedBlock(int64_t At, const std::string& Fault)
    : EFormatError("Malformed stream block: " + Fault), FAt(At), FFault(Fault) {}

EUnknownExtension::EUnknownExtension(int32_t Version)
    : EFormatError("Unsupported container extension version " + std::to_string(Version)) {}

std::string RowTypeText(TRowType Type) {
    // A type behind the escape splits into its two bytes: 0x1F20 gives "31 32".
    if (Type <= 0xFF) return std::to_string(Type);
    return std::to_string(Type >> 8) + " " + std::to_string(Type & 0xFF);
}

void CheckRowType(int32_t Row, TRowType Type, ERowKind Kind, bool RowBefore, int64_t At) {
    if (Kind == ERowKind::Known || (Kind == ERowKind::Linked && RowBefore)) return;
    const std::string Stream = "stream " + std::to_string(Row) + " has the ";
    const std::string Named = RowTypeText(Type);
    if (Kind == ERowKind::Unknown) throw EMalformedBlock(At, Stream + "unknown type " + Named);
    throw EMalformedBlock(At, Stream + "linked type " + Named + ", but no stream comes before it");
}

void CheckRowSize(int32_t Row, int32_t Size, int64_t At) {
    // Without this check sizes 10 and -4 would match a total of 6.
    if (Size < 0)
        throw EMalformedBlock(At, "stream " + std::to_string(Row) + " has the negative size " + std::to_string(Size));
}

void CheckTotal(int64_t Total, int64_t Sum, int64_t At) {
    if (Total != Sum)
        throw EMalformedBlock(
            At, "total " + std::to_string(Total) + " but the stream sizes add up to " + std::to_string(Sum));
    // Total equals the sum by now, so this bounds both: 2^31 - 1 passes, two rows of 2^30 do not.
    if (Total >= BlockTotalLimit) throw EMalformedBlock(At, "total " + std::to_string(Total) + " is not below 2^31");
}

}  // namespace zeridez
