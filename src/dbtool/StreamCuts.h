// Streams of any length: a record says where its chunk lies by a signed
// 32-bit offset from its stream's start, so a stream whose recorded chunks
// lie further out than that is cut into several database streams.
//
// Each piece after the first starts at one of the stream's recorded chunks,
// and the 512 bytes there are its signature.  The encoder follows the first
// place where a signature matches, and after a piece's last chunk it searches
// again; so a chunk can start a piece only if its 512 bytes occur nowhere
// before it in the file, and start no other stream of the file after it.
// Where a chunk fails that, the next recorded chunk is tried; the chunks
// passed over keep no record (OutOfReach).
//
// Each try searches the file up to its place, so a cut costs a few passes
// over what lies before it at most: after a handful of failed tries for one
// cut, the rest of that stream stays out of reach.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "formats/FoundStream.h"

namespace zeridez::dbtool {

// Whether a chunk gets a record.
using TRecorded = std::function<bool(const TFoundChunk&)>;

// The farthest a record reaches from its stream's start.
constexpr int64_t RecordReach = INT32_MAX;

// Replaces every stream of Streams (in file order, from the file Data of
// Size bytes) whose recorded chunks lie more than Reach bytes past its start
// by its pieces, each a stream of the same kind whose chunks are in reach.
void CutLongStreams(const uint8_t* Data, int64_t Size, std::vector<TFoundStream>& Streams, const TRecorded& Recorded,
                    int64_t Reach = RecordReach);

}  // namespace zeridez::dbtool
