// The scan of one window step: find database streams in view 0, follow each
// found stream from chunk record to chunk record, decode every chunk into a
// row of the stream table and its bytes into the scratch stream.
#pragma once

#include "database/Database.h"
#include "encoder/EncoderState.h"

namespace zeridez {

// Scans view 0 of the current step, from position 0 up to the scan limit
// (min(size of view 0, WindowStep)).  Leaves the step's rows in the table, in
// input order, and the stream being followed (if its next chunk lies in a
// later step) in CurrentStream.
// Prepares the search over the loaded database: the index and the groups of
// equal signatures.
void PrepareSearch(TEncoderState& State);

void ScanStep(TEncoderState& State);

// Decodes chunk Record, whose packed bytes begin at Position of view 0, into
// a new row and the scratch stream.  A chunk that does not lie wholly in view
// 0, does not decode, or would push the scratch stream past its limit gets no
// row.  Failures inside the codec reach the caller.
void DecodeChunkIntoRow(TEncoderState& State, const TStreamInfo& Record, uint32_t Position);

}  // namespace zeridez
