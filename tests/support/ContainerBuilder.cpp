/*
 * Assembles a container field by field in FBytes and notes, as a list of pieces, what decoding it
 * should give. The methods that write a block open a layout entry, write their fields and queue
 * any pieces, which become real bytes only when Expected() is called. Once Checked() has run, the
 * same calls also write checks, so it has to come before the blocks it covers. WithoutChecks goes
 * the other way and copies a checked container's blocks without them.
 */
#include "support/ContainerBuilder.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "support/ContainerReader.h"
#include "support/Fixture.h"

namespace zeridez::fixture {

// Bytes the caller packed win over the type. Otherwise type 1 gives a sub-block chunk and any
// other one-byte type a plain block.
TBytes Recompressed(const TRow& Row) {
    if (Row.Packed) return *Row.Packed;
    if (Row.Type > 0xFF) throw std::invalid_argument("fixture: a row behind the escape needs its packed bytes");
    return Row.Type == 1 ? SubBlockChunk(Row.Plain) : PlainBlock(Row.Plain);
}

namespace {

TContainerBuilder::TBlockLayout BlockAt(size_t Count, size_t Out) {
    TContainerBuilder::TBlockLayout Layout;
    Layout.Count = Count;
    Layout.OutBegin = Layout.OutEnd = Out;
    return Layout;
}

}  // namespace

// Needs an open layout entry, since the field's position goes into FLayout.back(). FOut grows by
// the bytes really written, not by Length, which may be 0 or below.
void TContainerBuilder::RawRecord(int32_t Length, const TBytes& Bytes) {
    FLayout.back().Gaps.push_back(FBytes.size());
    Int32(Length).Append(Bytes);
    if (!FChecked) return;
    FOut += Bytes.size();
    PutLittle32(FRawRecords, Length);
    FRawRecords.insert(FRawRecords.end(), Bytes.begin(), Bytes.end());
}

// Closes the block. The hash covers the length fields as well as the bytes, and the store is
// emptied so that the next block starts afresh.
void TContainerBuilder::RawCheck() {
    if (!FChecked) return;
    FLayout.back().OutEnd = FOut;
    FLayout.back().RawCheck = FBytes.size();
    Int64(static_cast<int64_t>(XXH3_64bits(FRawRecords.data(), FRawRecords.size())));
    FRawRecords.clear();
}

TContainerBuilder& TContainerBuilder::Raw(const TBytes& Raw) {
    FLayout.push_back(BlockAt(FBytes.size(), FOut));
    Int32(0);
    RawRecord(static_cast<int32_t>(Raw.size()), Raw);
    // Has to come before RawCheck: the piece is taken to be the last bytes of FBytes, which the
    // eight bytes of the hash would displace.
    Expect(SameBytes, Raw.size());
    RawCheck();
    return *this;
}

TContainerBuilder& TContainerBuilder::RawWithout(int32_t Length) {
    FLayout.push_back(BlockAt(FBytes.size(), FOut));
    Int32(0);
    RawRecord(Length, {});
    RawCheck();
    return *this;
}

TContainerBuilder& TContainerBuilder::Streams(const std::vector<TRow>& Rows, const std::vector<TGap>& Gaps) {
    EXPECT_EQ(Gaps.size(), Rows.size() + 1) << "a stream block has one gap more than rows";
    FLayout.push_back(BlockAt(FBytes.size(), FOut));
    TBlockLayout& Layout = FLayout.back();
    Int32(static_cast<int32_t>(Rows.size()));
    int64_t Total = 0;
    std::vector<size_t> PackedSizes;
    for (const TRow& Row : Rows) {
        Layout.Rows.push_back(FBytes.size());
        if (Row.Type > 0xFF) Byte(RowTypeEscapeByte);
        // For type 0x1F05 the line above writes 0x1F and this cast keeps 0x05.
        Byte(static_cast<uint8_t>(Row.Type)).Int32(static_cast<int32_t>(Row.Plain.size()));
        if (FChecked) {
            const TBytes Packed = Recompressed(Row);
            Int32(static_cast<int32_t>(crc32_z(0, Packed.data(), Packed.size())));
            PackedSizes.push_back(Packed.size());
        }
        Total += static_cast<int64_t>(Row.Plain.size());
    }
    Layout.Total = FBytes.size();
    Int64(Total);
    std::vector<TPiece> Streams;
    for (const TRow& Row : Rows) {
        Layout.Data.push_back(FBytes.size());
        // The container holds only a row's plain bytes, so packed ones are kept in FOwn. Other
        // rows note where their plain bytes start, before Append moves the end.
        if (Row.Packed) {
            FOwn.push_back(*Row.Packed);
            Streams.push_back({OwnBytes, FOwn.size() - 1, Row.Packed->size()});
        } else {
            Streams.push_back({Row.Type, FBytes.size(), Row.Plain.size()});
        }
        Append(Row.Plain);
    }
    // The container holds all row data before the gaps, but the output alternates them. With gaps
    // of 3 and 2 bytes around a row packed to 10, a checked block starting at output 0 has RowsOut
    // 3 and OutEnd 15.
    for (size_t I = 0; I < Gaps.size(); ++I) {
        RawRecord(Gaps[I].Length, Gaps[I].Bytes);
        Expect(SameBytes, Gaps[I].Bytes.size());
        if (I < Streams.size()) FExpected.push_back(Streams[I]);
        if (FChecked && I < Rows.size()) {
            Layout.RowsOut.push_back(FOut);
            FOut += PackedSizes[I];
        }
    }
    RawCheck();
    return *this;
}

TContainerBuilder& TContainerBuilder::Expect(const TBytes& Bytes) {
    FOwn.push_back(Bytes);
    FExpected.push_back({OwnBytes, FOwn.size() - 1, Bytes.size()});
    return *this;
}

TContainerBuilder& TContainerBuilder::End(int32_t Count) {
    FLayout.push_back(BlockAt(FBytes.size(), FOut));
    Int32(Count);
    if (!FChecked) return *this;
    const TBytes& Whole = Expected();
    FLayout.back().EndRecord = FBytes.size();
    Int64(static_cast<int64_t>(Whole.size()));
    XXH128_canonical_t Digest;
    XXH128_canonicalFromHash(&Digest, XXH3_128bits(Whole.data(), Whole.size()));
    return Append(TBytes(std::begin(Digest.digest), std::end(Digest.digest)));
}

// Has the shape of an unchecked header for one row of type 0x5A and size 0, with tag and version
// in the eight bytes where the total would be.
TContainerBuilder& TContainerBuilder::Marker(uint8_t Version) {
    return Int32(1).Byte(0x5A).Int32(0).Append({'Z', 'R', 'X', Version, 0, 0, 0, 0});
}

TContainerBuilder& TContainerBuilder::Checked() {
    Marker(2);
    FChecked = true;
    return *this;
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

void TContainerBuilder::Expect(int Type, size_t Length) { FExpected.push_back({Type, FBytes.size() - Length, Length}); }

const TBytes& TContainerBuilder::Expected() const {
    // Carries on from the first piece not yet made, so repeated calls compress nothing twice. If
    // Recompressed throws, the counter stays at that piece and the earlier bytes are kept.
    for (; FExpectedMade < FExpected.size(); ++FExpectedMade) {
        const TPiece& Piece = FExpected[FExpectedMade];
        if (Piece.Type == OwnBytes) {
            const TBytes& Own = FOwn[Piece.At];
            FExpectedBytes.insert(FExpectedBytes.end(), Own.begin(), Own.end());
            continue;
        }
        const auto Begin = FBytes.begin() + static_cast<ptrdiff_t>(Piece.At);
        const TBytes Bytes(Begin, Begin + static_cast<ptrdiff_t>(Piece.Length));
        const TBytes Made = Piece.Type == SameBytes ? Bytes : Recompressed({static_cast<uint16_t>(Piece.Type), Bytes});
        FExpectedBytes.insert(FExpectedBytes.end(), Made.begin(), Made.end());
    }
    return FExpectedBytes;
}

TBytes WithoutChecks(const TBytes& Checked) {
    TContainerReader Reader(Checked);
    const TBytes Marker = TContainerBuilder().Checked().Bytes();
    if (!std::equal(Marker.begin(), Marker.end(), Reader.Take(Marker.size())))
        throw std::runtime_error("no checked marker");
    TContainerBuilder Plain;
    for (;;) {
        const int32_t Count = Reader.ReadInt32();
        Plain.Int32(Count);
        if (Count < 0) {
            // The end record: 8 bytes of length and 16 of digest.
            Reader.Skip(24);
            break;
        }
        if (Count == 0) {
            const int32_t Length = Reader.ReadInt32();
            // A negative length is copied as it stands but counts as no bytes, because Bytes()
            // throws on a negative count.
            Plain.Int32(Length).Append(Reader.Bytes(std::max(Length, 0)));
            Reader.Skip(8);
            continue;
        }
        for (int32_t Row = 0; Row < Count; ++Row) {
            const uint8_t Type = Reader.ReadUInt8();
            Plain.Byte(Type);
            if (Type == RowTypeEscapeByte) Plain.Byte(Reader.ReadUInt8());
            Plain.Append(Reader.Bytes(4));
            Reader.Skip(4);
        }
        const int64_t Total = Reader.ReadInt64();
        Plain.Int64(Total).Append(Reader.Bytes(Total));
        for (int32_t Gap = 0; Gap <= Count; ++Gap) {
            const int32_t Length = Reader.ReadInt32();
            Plain.Int32(Length).Append(Reader.Bytes(std::max(Length, 0)));
        }
        Reader.Skip(8);
    }
    if (!Reader.AtEnd()) throw std::runtime_error("bytes after the end record");
    return Plain.Bytes();
}

}  // namespace zeridez::fixture
