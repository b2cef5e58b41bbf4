// The container that joins the two modes.
//
// A container is a sequence of blocks and one end marker, little-endian, with
// no header, padding or checksum.  Each block begins with a 32-bit count:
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
// A container whose rows may name any LZ4 setting (the encoder's database
// held a `.zlx` file) begins with the extension marker, `MarkerSize` bytes:
// the head of a stream block of one row of type `MarkerRowType` and size 0,
// whose total reads "ZRX", the version, then four zero bytes, and nothing
// after it (no data area, no gaps).  The total disagrees with the row's size,
// so a reader that does not know the marker refuses it as a malformed block
// before it writes anything, instead of decoding rows whose types it would
// misread.  Only the first block may be the marker.
#pragma once

#include <cstdint>

#include "buffers/Stream.h"

namespace zeridez {

constexpr int32_t EndMarker = -1;
constexpr int32_t RawBlock = 0;

constexpr int32_t MarkerSize = 17;
constexpr uint8_t MarkerRowType = 0x5A;
constexpr uint8_t ExtensionVersion = 1;

// The marker's total for Version, and the version a total of the marker's
// shape stands for (-1 for any other total).
constexpr int64_t MarkerTotal(uint8_t Version) { return int64_t{Version} << 24 | 0x58525A; }
constexpr int32_t MarkerVersion(int64_t Total) {
    return (Total & ~(int64_t{0xFF} << 24)) == MarkerTotal(0) ? static_cast<int32_t>(Total >> 24) : -1;
}

void WriteInt32(TStream& Stream, int32_t Value);
void WriteInt64(TStream& Stream, int64_t Value);
void WriteUInt8(TStream& Stream, uint8_t Value);

// The extension marker of ExtensionVersion, as a container's first block.
void WriteExtensionMarker(TStream& Stream);

}  // namespace zeridez
