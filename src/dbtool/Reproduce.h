// Deciding which chunks get a record: every pending chunk is decoded and
// compressed again exactly as the encoder will do it, on all processors.
#pragma once

#include <cstdint>
#include <vector>

#include "buffers/MemoryStream.h"
#include "dbtool/Finder.h"

namespace zeridez::dbtool {

// The two buffers one check needs: the plain bytes and the recompression.
struct TCheckBuffers {
    TMemoryStream Plain;
    TMemoryStream Packed;
};

// Decides one chunk: Kept, Differs or Undecodable, and fills in a plain
// block's UnpackedSize.  Data is the file the chunk's Offset counts in.
// Failures inside (the library, memory) leave it Differs, as the encoder's
// verification would reject the row.
void DecideChunk(const uint8_t* Data, TFoundChunk& Chunk, TCheckBuffers& Buffers);

// DecideChunk for every Pending chunk of Streams, on Workers threads.
void DecideChunks(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers);

}  // namespace zeridez::dbtool
