#include "support/ContainerBuilder.h"

#include <gtest/gtest.h>
#include <lz4hc.h>

#include <algorithm>

namespace zeridez::fixture {

// liblz4 reads its source even when it is empty, so the empty plain block is
// made from a real address.
TBytes Recompressed(const TRow& Row) {
    if (Row.Type == 1) return SubBlockChunk(Row.Plain);
    if (!Row.Plain.empty()) return PlainBlock(Row.Plain);
    const char NoBytes = 0;
    char Block[16];
    const int Packed = LZ4_compress_HC(&NoBytes, Block, 0, sizeof Block, 12);
    EXPECT_GT(Packed, 0);
    return TBytes(Block, Block + std::max(Packed, 0));
}

TContainer& TContainer::Streams(const std::vector<TRow>& Rows, const std::vector<TGap>& Gaps) {
    EXPECT_EQ(Gaps.size(), Rows.size() + 1) << "a stream block has one gap more than rows";
    Int32(static_cast<int32_t>(Rows.size()));
    int64_t Total = 0;
    for (const TRow& Row : Rows) {
        Byte(Row.Type).Int32(static_cast<int32_t>(Row.Plain.size()));
        Total += static_cast<int64_t>(Row.Plain.size());
    }
    Int64(Total);
    for (const TRow& Row : Rows) Append(Row.Plain);
    for (size_t I = 0; I < Gaps.size(); ++I) {
        Int32(Gaps[I].Length).Append(Gaps[I].Bytes);
        Expect(Gaps[I].Bytes);
        if (I < Rows.size()) Expect(Recompressed(Rows[I]));
    }
    return *this;
}

}  // namespace zeridez::fixture
