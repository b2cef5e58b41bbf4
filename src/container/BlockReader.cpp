#include "container/BlockReader.h"

namespace zeridez {

EMalformedBlock::EMalformedBlock(int64_t At, const std::string& Fault)
    : EFormatError("Malformed stream block: " + Fault), FAt(At), FFault(Fault) {}

EUnknownExtension::EUnknownExtension(int32_t Version)
    : EFormatError("Unsupported container extension version " + std::to_string(Version)) {}

void CheckRowType(int32_t Row, uint8_t Type, ERowKind Kind, bool RowBefore, int64_t RowBytes) {
    if (Kind == ERowKind::Known || (Kind == ERowKind::Linked && RowBefore)) return;
    const std::string Stream = "stream " + std::to_string(Row) + " has the ";
    const std::string Named = std::to_string(Type);
    if (Kind == ERowKind::Unknown) throw EMalformedBlock(RowBytes * Row, Stream + "unknown type " + Named);
    throw EMalformedBlock(RowBytes * Row, Stream + "linked type " + Named + ", but no stream comes before it");
}

void CheckRowSize(int32_t Row, int32_t Size, int64_t RowBytes) {
    if (Size < 0)
        throw EMalformedBlock(RowBytes * Row,
                              "stream " + std::to_string(Row) + " has the negative size " + std::to_string(Size));
}

void CheckTotal(int32_t Count, int64_t Total, int64_t Sum, int64_t RowBytes) {
    const int64_t At = RowBytes * Count;
    if (Total != Sum)
        throw EMalformedBlock(
            At, "total " + std::to_string(Total) + " but the stream sizes add up to " + std::to_string(Sum));
    if (Total >= BlockTotalLimit) throw EMalformedBlock(At, "total " + std::to_string(Total) + " is not below 2^31");
}

}  // namespace zeridez
