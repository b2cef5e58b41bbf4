// Deciding which chunks get a record, and with which setting: every pending
// chunk is decoded and compressed again exactly as the encoder will do it, on
// all processors.  A stream's setting is found on its first chunk and then
// verified on every other; a chunk it does not rebuild is searched again (a
// stream made with mixed settings).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/KeepRule.h"
#include "codec/Setting.h"
#include "formats/FoundStream.h"

namespace zeridez::dbtool {

// The two buffers one check needs: the plain bytes and the recompression.
struct TCheckBuffers {
    TMemoryStream Plain;
    TMemoryStream Packed;
};

// Decides one chunk: Kept (its Type then names the setting that rebuilds it),
// Differs or Undecodable, and fills in a plain block's UnpackedSize.  Likely
// is tried first, then the search.  A chunk compressed after the one before
// it (AfterPrevious) comes with its UnpackedSize and Dictionary, the plain
// bytes before it, and is LinkedDiffers where no linked level rebuilds it.
// Data is the file the chunk's Offset counts in.  Failures inside (the
// library, memory) leave it Differs, as the encoder's verification would
// reject the row.  OpensLinked marks the first chunk of a stream whose later
// chunks are linked, which without Likely tries the fast compressor's fresh
// stream early.  Returns the setting that rebuilds it.
std::optional<TSetting> DecideChunk(const uint8_t* Data, TFoundChunk& Chunk, TCheckBuffers& Buffers,
                                    const std::optional<TSetting>& Likely = {}, TDictionary Dictionary = {},
                                    bool OpensLinked = false);

// DecideChunk for every Pending chunk of Streams, on Workers threads, and
// each stream's Setting.  The later blocks of a linked frame whose first
// block is the fast compressor's (or whose first blocks are stored, and its
// first compressed block replayed after them) are decided as replayed after their
// history (codec/Setting.h's ReplayHistory over the types decided for the
// blocks before them), a stored block among them as a stored row; past a
// block kept with neither, none of them is kept (Linked).  Last, in a stream
// of fixed-output HC clusters, a chunk that differs and stands on its own is
// kept reading ahead (FixedOutputHCAhead at the stream's level) where its
// plain bytes followed by the first FixedOutputAhead plain bytes of the next
// chunk rebuild it, the next chunk kept and one a record reading ahead may
// be followed by (a plain block on its own, neither linked nor replayed,
// within the input of the encoder's step that takes the chunk).
void DecideChunks(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers);

// A linked chunk is kept only behind its stream's previous chunk kept (the
// decoder's dictionary is that chunk's plain bytes): any other becomes Linked.
// The first chunk of a continued piece has no such chunk in its stream.
// Likewise a chunk reading ahead is kept only before its stream's next chunk
// with a record, one it may read ahead from (as DecideChunks says; the
// encoder appends that record's plain bytes): any other goes back to Differs,
// as a plain block.  The last chunk of a piece has no such chunk in its
// stream.
void BreakLinks(std::vector<TFoundStream>& Streams, bool All);

// Whether a decided chunk gets a record: a kept one, and with All one made
// another way as well.
bool GetsRecord(const TFoundChunk& Chunk, bool All);

// The encoder's scratch limit over decided Streams (in file order, as the
// readers give them): a chunk that would get a record and whose plain bytes
// the encoder's scan would keep for the rebuild check, but would push its
// step's kept bytes past Limit, is StepFull.  A chunk reading ahead keeps
// the bytes it reads of the next chunk as well.  Limit is lowered only by
// tests.
void LimitStepScratch(std::vector<TFoundStream>& Streams, bool All, int64_t Limit = StepScratchLimit);

}  // namespace zeridez::dbtool
