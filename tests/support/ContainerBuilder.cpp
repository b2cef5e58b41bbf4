/*
 * Appends container fields to FBytes and, beside them, queues in FExpected the pieces of output
 * they stand for. Pieces hold offsets or indexes, not pointers, so they stay good while the
 * vectors grow. Nothing is compressed until Expected() walks the queue. The bare field methods
 * queue nothing, so their callers add any output through Expect.
 */
#include "support/ContainerBuilder.h"

#include <gtest/gtest.h>

#include "support/Fixture.h"

namespace zeridez::fixture {

TBytes Recompressed(const TRow& Row) {
    if (Row.Packed) return *Row.Packed;
    return Row.Type == 1 ? SubBlockChunk(Row.Plain) : PlainBlock(Row.Plain);
}

TContainerBuilder& TContainerBuilder::Raw(const TBytes& Raw) {
    Int32(0).Int32(static_cast<int32_t>(Raw.size())).Append(Raw);
    Expect(SameBytes, Raw.size());
    return *this;
}

TContainerBuilder& TContainerBuilder::RawWithout(int32_t Length) { return Int32(0).Int32(Length); }

TContainerBuilder& TContainerBuilder::Streams(const std::vector<TRow>& Rows, const std::vector<TGap>& Gaps) {
    EXPECT_EQ(Gaps.size(), Rows.size() + 1) << "a stream block has one gap more than rows";
    Int32(static_cast<int32_t>(Rows.size()));
    int64_t Total = 0;
    for (const TRow& Row : Rows) {
        Byte(Row.Type).Int32(static_cast<int32_t>(Row.Plain.size()));
        Total += static_cast<int64_t>(Row.Plain.size());
    }
    Int64(Total);
    // Held aside because the container stores every row's plain bytes before the first gap, while
    // the output alternates gap and stream.
    std::vector<TPiece> Streams;
    for (const TRow& Row : Rows) {
        if (Row.Packed) {
            FOwn.push_back(*Row.Packed);
            Streams.push_back({OwnBytes, FOwn.size() - 1, Row.Packed->size()});
        } else {
            // Taken before the append below, so it is where this row's plain bytes begin. In an
            // empty builder, rows of 10 and 20 bytes start at 22 (4 + 2 * 5 + 8) and 32.
            Streams.push_back({Row.Type, FBytes.size(), Row.Plain.size()});
        }
        Append(Row.Plain);
    }
    for (size_t I = 0; I < Gaps.size(); ++I) {
        Int32(Gaps[I].Length).Append(Gaps[I].Bytes);
        Expect(SameBytes, Gaps[I].Bytes.size());
        if (I < Streams.size()) FExpected.push_back(Streams[I]);
    }
    return *this;
}

TContainerBuilder& TContainerBuilder::Expect(const TBytes& Bytes) {
    FOwn.push_back(Bytes);
    FExpected.push_back({OwnBytes, FOwn.size() - 1, Bytes.size()});
    return *this;
}

TContainerBuilder& TContainerBuilder::End(int32_t Count) { return Int32(Count); }

TContainerBuilder& TContainerBuilder::Marker(uint8_t Version) {
    // Laid out as a stream block of one empty row, with the last eight bytes where the total would
    // stand.
    return Int32(1).Byte(0x5A).Int32(0).Append({'Z', 'R', 'X', Version, 0, 0, 0, 0});
}

TContainerBuilder& TContainerBuilder::Byte(uint8_t Value) {
    FBytes.push_back(Value);
    return *this;
}

TContainerBuilder& TContainerBuilder::Int32(int32_t Value) {
    PutLittle32(FBytes, Value);
    return *this;
}

TContainerBuilder& TContainerBuilder::Int64(int64_t Value) {
    PutLittle64(FBytes, Value);
    return *this;
}

TContainerBuilder& TContainerBuilder::Append(const TBytes& Bytes) {
    FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
    return *this;
}

// Counts back from the end of FBytes, so call it right after appending those Length bytes.
void TContainerBuilder::Expect(int Type, size_t Length) { FExpected.push_back({Type, FBytes.size() - Length, Length}); }

const TBytes& TContainerBuilder::Expected() const {
    // Resumes after the pieces already made, so a repeated call neither compresses nor appends
    // them twice.
    for (; FExpectedMade < FExpected.size(); ++FExpectedMade) {
        const TPiece& Piece = FExpected[FExpectedMade];
        if (Piece.Type == OwnBytes) {
            const TBytes& Own = FOwn[Piece.At];
            FExpectedBytes.insert(FExpectedBytes.end(), Own.begin(), Own.end());
            continue;
        }
        const auto Begin = FBytes.begin() + static_cast<ptrdiff_t>(Piece.At);
        const TBytes Bytes(Begin, Begin + static_cast<ptrdiff_t>(Piece.Length));
        const TBytes Made = Piece.Type == SameBytes ? Bytes : Recompressed({static_cast<uint8_t>(Piece.Type), Bytes});
        FExpectedBytes.insert(FExpectedBytes.end(), Made.begin(), Made.end());
    }
    return FExpectedBytes;
}

}  // namespace zeridez::fixture
