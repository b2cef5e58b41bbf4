// Reading a container's blocks: what each field of a block may hold, checked
// here once for the decoder, `zeridez-db stat` and the tests.
//
// A block begins with its count: `EndsContainer` tells the end marker apart,
// `RawBlock` a raw block, and any other count is a stream block's row count.
// A raw block's length and every gap's length go through `BlockLength`.  A
// stream block's rows and its total go through `ReadStreamHead`, which refuses
// a head whose data area could not be taken apart: a row of negative size, a
// total other than the sum of the sizes (the reader would stop short of rows
// or take data bytes for gaps), or a total of `BlockTotalLimit` or more
// (offsets into the data area are 32-bit).  The checks follow the fields in
// their order, so the first bad field is the one reported.
//
// Only the container's first block may be the extension marker
// (Container.h): told that a block is the first, `ReadStreamHead` tells its
// caller that the container is marked and with which version, or raises
// `EUnknownExtension` for a marker of a version it does not know.  Told that
// the container is checked, it reads each row's check after its size and
// hands it on with the row; the block's other checks and the end record
// follow fields that the caller reads itself (Container.h).  On any later block the marker's
// bytes are a malformed block, as they are to a reader that knows no
// extension.
//
// In a marked container a type may stand behind the escape 0x1F: the row's
// type is then the escape and a second byte, handed on as 0x1F00 + that byte
// (`TypeCode`), and the row is one byte longer; in an unmarked one 0x1F is a
// type like any other.  What a row's type is, the caller says: only it knows
// which types its container may hold (`ERowKind`).  A row of a type it does not know, and a
// linked row with no row before it in the container (a linked row is rebuilt
// after the decoded bytes of the row right before it, across blocks), are
// malformed; both are checked with the row, before its size.
//
// The fields come from the caller's reader, anything with ReadUInt8,
// ReadInt32 and ReadInt64 that give the next little-endian field and raise
// its own error when the container ends first: each caller reads its input
// its own way (the decoder buffered within what it knows belongs to the
// container, `stat` counting offsets for its messages, the tests from
// memory).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "common/Errors.h"
#include "container/Container.h"

namespace zeridez {

constexpr int64_t BlockTotalLimit = int64_t{1} << 31;
// Bytes of one row of a stream block's head: its type and its size, and in a
// checked container its row check.
constexpr int64_t StreamRowSize = 5;
constexpr int64_t CheckedRowSize = StreamRowSize + 4;

constexpr int64_t RowSize(bool Checked) { return Checked ? CheckedRowSize : StreamRowSize; }

// The escape of a marked container's row types, and a row's type as it is
// handed on: its byte, or 0x1F00 + the byte behind the escape.
constexpr uint8_t RowTypeEscape = 0x1F;
using TRowType = uint16_t;

// Any negative count ends the container; nothing after it belongs to it.
inline bool EndsContainer(int32_t Count) { return Count < 0; }

// The bytes a raw block's or a gap's length field stands for: a negative
// length stands for none.
inline int32_t BlockLength(int32_t Field) { return Field < 0 ? 0 : Field; }

// A stream block's head that cannot be what the encoder wrote: "Malformed
// stream block: " and the fault.  At is where the bad field begins, counted
// from the block's first row.
class EMalformedBlock : public EFormatError {
public:
    EMalformedBlock(int64_t At, const std::string& Fault);
    int64_t At() const { return FAt; }
    const std::string& Fault() const { return FFault; }

private:
    int64_t FAt;
    std::string FFault;
};

// A marker of a version this reader does not know: "Unsupported container
// extension version N".
class EUnknownExtension : public EFormatError {
public:
    explicit EUnknownExtension(int32_t Version);
};

// How the caller reads a row's type.
enum class ERowKind : uint8_t {
    Known,    // a type the container may hold
    Linked,   // one too, rebuilt after the row before it in the container
    Unknown,  // none that the container may hold
};

// Every type as one that is known: a container without the extension
// marker, whose readers take any type as one chunk type or the other.
struct TAnyType {
    ERowKind operator()(TRowType) const { return ERowKind::Known; }
};

// A row type in messages: "9", or behind the escape "31 32".
std::string RowTypeText(TRowType Type);

// Raises EMalformedBlock for row Row of type Type of that Kind (RowBefore:
// a row comes before it in the container), for row Row of size Size, or for
// a block of Count rows whose total Total disagrees with their Sum or reaches
// the limit.  At is where the row (or the total) begins, from the block's
// first row.
void CheckRowType(int32_t Row, TRowType Type, ERowKind Kind, bool RowBefore, int64_t At);
void CheckRowSize(int32_t Row, int32_t Size, int64_t At);
void CheckTotal(int64_t Total, int64_t Sum, int64_t At);

// What a stream block's head turned out to be.
struct TStreamHead {
    // The extension marker of Version (ExtensionVersion or CheckedVersion):
    // the container is marked, no row was handed on, and nothing of the
    // block is left to read (the next block's count follows).
    bool Marker = false;
    uint8_t Version = 0;
    // Otherwise the block's total, checked against the rows.
    int64_t Total = 0;
};

// Reads the rows and the total of a stream block of Count rows (Count > 0,
// the count already read), handing each row to OnRow(Type, Size) once its
// type and size are checked, or to OnRow(Type, Size, Check) if it takes the
// row check too; KindOf(Type) gives an ERowKind, and RowBefore says that a
// row came before the block in the container.  First says the block is the
// container's first (whatever its kind: after a raw block no stream block
// is); only then may it be the marker, whose one row is held back until the
// total tells it apart.  Checked says the container is checked (so the block
// is not its first): each row holds its check.  Marked says the container is
// marked (checked or not): types may stand behind the escape.
template <class TFields, class TOnRow, class TKindOf = TAnyType>
TStreamHead ReadStreamHead(TFields& Fields, int32_t Count, bool First, TOnRow&& OnRow, const TKindOf& KindOf = {},
                           bool RowBefore = false, bool Checked = false, bool Marked = false) {
    const int64_t RowBytes = RowSize(Checked);
    int64_t Sum = 0;
    int64_t At = 0;
    bool Held = false;
    for (int32_t Row = 0; Row < Count; ++Row) {
        const int64_t RowAt = At;
        TRowType Type = Fields.ReadUInt8();
        if (Marked && Type == RowTypeEscape) {
            Type = static_cast<TRowType>(RowTypeEscape << 8 | Fields.ReadUInt8());
            ++At;
        }
        At += RowBytes;
        const int32_t Size = Fields.ReadInt32();
        if (First && Count == 1 && Type == MarkerRowType && Size == 0) {
            Held = true;
            continue;
        }
        CheckRowType(Row, Type, KindOf(Type), RowBefore || Row > 0, RowAt);
        CheckRowSize(Row, Size, RowAt);
        if constexpr (std::is_invocable_v<TOnRow, TRowType, int32_t, uint32_t>) {
            const uint32_t Check = Checked ? static_cast<uint32_t>(Fields.ReadInt32()) : 0;
            OnRow(Type, Size, Check);
        } else {
            if (Checked) Fields.ReadInt32();
            OnRow(Type, Size);
        }
        Sum += Size;
    }
    const int64_t Total = Fields.ReadInt64();
    if (Held) {
        const int32_t Version = MarkerVersion(Total);
        if (Version == ExtensionVersion || Version == CheckedVersion) return {true, static_cast<uint8_t>(Version), 0};
        if (Version >= 0) throw EUnknownExtension(Version);
        CheckRowType(0, MarkerRowType, KindOf(MarkerRowType), RowBefore, 0);
        if constexpr (std::is_invocable_v<TOnRow, TRowType, int32_t, uint32_t>)
            OnRow(MarkerRowType, 0, 0);
        else
            OnRow(MarkerRowType, 0);
    }
    CheckTotal(Total, Sum, At);
    return {false, 0, Total};
}

// The same for a block that is not the first: returns its total.
template <class TFields, class TOnRow>
int64_t ReadStreamHead(TFields& Fields, int32_t Count, TOnRow&& OnRow) {
    return ReadStreamHead(Fields, Count, false, OnRow).Total;
}

}  // namespace zeridez
