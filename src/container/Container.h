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
#pragma once

#include <cstdint>

#include "buffers/Stream.h"

namespace zeridez {

constexpr int32_t EndMarker = -1;
constexpr int32_t RawBlock = 0;

void WriteInt32(TStream& Stream, int32_t Value);
void WriteInt64(TStream& Stream, int64_t Value);
void WriteUInt8(TStream& Stream, uint8_t Value);

}  // namespace zeridez
