// Containers built by hand, byte for byte, and beside each one the bytes it
// stands for.
//
// The encoder's tests compare what the encoder wrote with a container built
// here; the decoder's tests decode one built here and compare with
// `Expected()`: gap 0, stream 0 compressed again, gap 1, ..., made with liblz4
// directly (a sub-block chunk for type 1, one plain block for every other
// type, as a container without the extension marker reads them; or, for a
// row of another setting, the bytes the test made with liblz4 itself).  The
// bare fields write what no encoder writes: lying counts, totals and lengths.
//
// After `Checked()` (the marker of the checked version) the records are
// those of a checked container: each row with the CRC-32 of the bytes it is
// compressed back to, each raw block and stream block with the XXH3-64 of its
// raw records, and `End` with the end record of everything expected so far
// (its length and XXH3-128 digest).  The checks are made here with zlib and
// xxHash directly, apart from the program's own.  `Layout` says where each
// block's fields lie, for tests that damage one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Bytes.h"

namespace zeridez::fixture {

// A marked container's rows may carry a type behind the escape byte: the
// escape, then a second byte.  A row holds such a type as 0x1F00 + the
// second byte (the fixture's own copy of the format's rule).
constexpr uint8_t RowTypeEscapeByte = 0x1F;
constexpr uint16_t EscapedRowType(uint8_t Second) { return static_cast<uint16_t>(RowTypeEscapeByte << 8 | Second); }

// A stream of a stream block: its chunk type, its decoded bytes, and what it
// is compressed back to where that is not Recompressed's (which a row behind
// the escape must say).
struct TRow {
    uint16_t Type;
    TBytes Plain;
    std::optional<TBytes> Packed = std::nullopt;
};

// A gap record: its bytes, or a length of 0 or below with no bytes.
struct TGap {
    TGap() : TGap(TBytes{}) {}
    TGap(TBytes Raw) : Length(static_cast<int32_t>(Raw.size())), Bytes(std::move(Raw)) {}
    static TGap Without(int32_t Length) {
        TGap Gap(TBytes{});
        Gap.Length = Length;
        return Gap;
    }
    int32_t Length;
    TBytes Bytes;
};

// What a row's stream is compressed back to, made with liblz4 directly.
TBytes Recompressed(const TRow& Row);

class TContainerBuilder {
public:
    TContainerBuilder& Raw(const TBytes& Raw);
    // A raw block whose length is 0 or below: nothing follows it.
    TContainerBuilder& RawWithout(int32_t Length);
    // One stream block; a stream block has one gap more than rows.
    TContainerBuilder& Streams(const std::vector<TRow>& Rows, const std::vector<TGap>& Gaps);
    TContainerBuilder& End(int32_t Count = -1);
    // The extension marker naming Version, spelled out byte by byte: it
    // stands for nothing in the output.
    TContainerBuilder& Marker(uint8_t Version = 1);
    // The marker of the checked version (2); the records after it are checked.
    TContainerBuilder& Checked();

    // Where the fields of a block written by Raw, RawWithout, Streams or End
    // begin in Bytes(), in the order written.
    struct TBlockLayout {
        size_t Count = 0;
        std::vector<size_t> Rows;  // each row's type (1 or 2 bytes); its size follows, then its check
        size_t Total = 0;
        std::vector<size_t> Data;  // each row's decoded bytes
        std::vector<size_t> Gaps;  // each gap's (or the raw block's) length field; its bytes follow
        size_t RawCheck = 0;       // in a checked container
        size_t EndRecord = 0;      // after the end marker of a checked container
        // In a checked container, where in Expected() the block's bytes
        // begin and end, and each row's rebuilt bytes begin.
        size_t OutBegin = 0;
        size_t OutEnd = 0;
        std::vector<size_t> RowsOut;
    };
    const std::vector<TBlockLayout>& Layout() const { return FLayout; }

    // Bare fields, for headers that no encoder writes.
    TContainerBuilder& Byte(uint8_t Value);
    TContainerBuilder& Int32(int32_t Value);
    TContainerBuilder& Int64(int64_t Value);
    TContainerBuilder& Append(const TBytes& Bytes);

    // Bytes the output must hold that no record above stands for as it is,
    // for containers made of bare fields.
    TContainerBuilder& Expect(const TBytes& Bytes);

    const TBytes& Bytes() const { return FBytes; }
    // What decoding the container gives.  The streams are compressed again
    // when this is first asked for after they were added, not before.
    const TBytes& Expected() const;

private:
    // Expected output in order, as places in FBytes: bytes that stand for
    // themselves (Type SameBytes), or the plain bytes of a row of that type;
    // or bytes of their own (Type OwnBytes, At an index into FOwn).
    static constexpr int SameBytes = -1;
    static constexpr int OwnBytes = -2;
    struct TPiece {
        int Type;
        size_t At;
        size_t Length;
    };
    void Expect(int Type, size_t Length);
    // A raw record's length field and bytes, into the block's raw check.
    void RawRecord(int32_t Length, const TBytes& Bytes);
    void RawCheck();
    TBytes FBytes;
    bool FChecked = false;
    TBytes FRawRecords;  // of the block being written, checked
    size_t FOut = 0;     // bytes expected so far, in a checked container
    std::vector<TBlockLayout> FLayout;
    std::vector<TBytes> FOwn;
    std::vector<TPiece> FExpected;
    mutable TBytes FExpectedBytes;  // made of the first FExpectedMade pieces
    mutable size_t FExpectedMade = 0;
};

// The container a checked container's blocks make without their checks: no
// marker, rows of type and size, no raw checks, no end record; the same as
// the encoder writes for the same rows without a reason to check.  Rows
// behind the escape keep it, so that the bytes then need the first marker
// before them.  Raises std::runtime_error for anything that is not a checked
// container.
TBytes WithoutChecks(const TBytes& Checked);

}  // namespace zeridez::fixture
