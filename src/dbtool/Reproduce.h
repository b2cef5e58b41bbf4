// Deciding which chunks get a record: every pending chunk is decoded and
// compressed again exactly as the encoder will do it, on all processors.
#pragma once

#include <cstdint>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/KeepRule.h"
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

// Whether a decided chunk gets a record: a kept one, and with All one made
// another way as well.
bool GetsRecord(const TFoundChunk& Chunk, bool All);

// The encoder's scratch limit over decided Streams (in file order, as the
// finder gives them): a chunk that would get a record and whose plain bytes
// the encoder's scan would keep for the rebuild check, but would push its
// step's kept bytes past Limit, is StepFull.  Limit is lowered only by
// tests.
void LimitStepScratch(std::vector<TFoundStream>& Streams, bool All, int64_t Limit = StepScratchLimit);

}  // namespace zeridez::dbtool
