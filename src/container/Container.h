// The container that joins the two modes.
//
// A container is a sequence of blocks and one end marker, little-endian, with
// no header or padding (a checked container's checks are below).  Each block
// begins with a 32-bit count:
//   negative  the end marker (written as `EndMarker`, read as any negative);
//   RawBlock  a raw block: 32-bit length, then the bytes;
//   n > 0     a stream block: n rows (1-byte chunk type, 32-bit decoded size),
//             a 64-bit total of the sizes, the data area (the decoded streams
//             back to back), then n + 1 gap records (32-bit length, bytes).
// A stream block stands for gap 0, stream 0 compressed again, gap 1, ...,
// stream n-1 compressed again, gap n.  The container is written and read
// strictly front to back, so it may pass through pipes.  The writers are
// here; BlockReader.h checks what a reader takes in.
//
// A container whose rows may name any LZ4 setting begins with the extension
// marker, `MarkerSize` bytes: the head of a stream block of one row of type
// `MarkerRowType` and size 0, whose total reads "ZRX", the version, then four
// zero bytes, and nothing after it (no data area, no gaps).  The total
// disagrees with the row's size, so a reader that does not know the marker
// refuses it as a malformed block before it writes anything, instead of
// decoding rows whose types it would misread.  Only the first block may be
// the marker.
//
// Two versions of the marker are read.  `ExtensionVersion` (1) marks a
// container laid out as above whose types name settings.  `CheckedVersion`
// (2) marks a checked container, the only marked kind the encoder writes: the
// same types, and a check on everything the container stands for
// (Checks.h says which functions and why):
//   stream block  each row is 9 bytes: type, size, then the 32-bit row check
//                 of the packed bytes it is rebuilt to; after gap n comes the
//                 64-bit raw check of the block's gap records;
//   raw block     after its bytes comes the 64-bit raw check of the block's
//                 length and bytes;
//   end           the end marker is followed by the end record: the input's
//                 length (64-bit) and its digest (`DigestSize` bytes).
// A reader of a checked container reads nothing past its end record.  The
// marker's count is the one field the checks cannot guard: made negative by
// damage it reads as an empty container, made 0 as an unmarked container
// that begins with a raw block, and either way nothing is checked.  A marker
// whose version became 1 (two bits of one byte) reads as an unchecked one;
// any other damage to the marker is refused before anything is written.
//
// An unmarked container (or one of version 1) checks nothing: a row that
// another LZ4 library rebuilds otherwise, a damaged byte in the data area,
// a gap or a raw block, a type changed into another valid one, or an end
// marker that damage put early all decode to other bytes without a failure;
// only a container cut short, or a block whose fields cannot hold together,
// is noticed.  The encoder writes one only for a database of `.zlm` files
// without a verdict store, where the rows it keeps are those it rebuilt.
#pragma once

#include <cstdint>

#include "buffers/Stream.h"
#include "container/Checks.h"

namespace zeridez {

constexpr int32_t EndMarker = -1;
constexpr int32_t RawBlock = 0;

constexpr int32_t MarkerSize = 17;
constexpr uint8_t MarkerRowType = 0x5A;
constexpr uint8_t ExtensionVersion = 1;
constexpr uint8_t CheckedVersion = 2;

// The marker's total for Version, and the version a total of the marker's
// shape stands for (-1 for any other total).
constexpr int64_t MarkerTotal(uint8_t Version) { return int64_t{Version} << 24 | 0x58525A; }
constexpr int32_t MarkerVersion(int64_t Total) {
    return (Total & ~(int64_t{0xFF} << 24)) == MarkerTotal(0) ? static_cast<int32_t>(Total >> 24) : -1;
}

void WriteInt32(TStream& Stream, int32_t Value);
void WriteInt64(TStream& Stream, int64_t Value);
void WriteUInt8(TStream& Stream, uint8_t Value);

// The extension marker of Version, as a container's first block.
void WriteExtensionMarker(TStream& Stream, uint8_t Version = CheckedVersion);

// A checked container's end record, after its end marker.
void WriteEndRecord(TStream& Stream, int64_t Length, const TDigest& Digest);

}  // namespace zeridez
