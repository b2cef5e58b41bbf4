// The scan of one window step: find database streams in the step's input,
// follow each found stream from chunk record to chunk record, decode every
// chunk that the overlap rule keeps into a row of the step and queue it for
// verification.
#pragma once

#include <cstdint>

#include "database/Database.h"
#include "encoder/EncoderState.h"
#include "encoder/RowSink.h"

namespace zeridez {

// Prepares the search over the loaded database: the index and the groups of
// equal signatures.
void PrepareSearch(TEncoderState& State);

// Scans Step from position 0 up to the scan limit (min(its length,
// WindowStep)).  Leaves its rows in Step.Rows, in input order, every one
// either handed to Sink for verification or already rejected, and the stream
// being followed (if its next chunk lies in a later step) in CurrentStream.
void ScanStep(TEncoderState& State, TEncodeStep& Step, TRowSink& Sink);

// Makes a row of chunk record RecordIndex of Stream (the followed one), whose
// packed bytes begin at Position of Step, unless the overlap rule drops it
// (then nothing is decoded).  A chunk that does not lie wholly in the step,
// does not decode, would push the step's kept decoded bytes past the scratch
// limit, is linked and its previous record did not go to verification
// just before, or reads ahead and its next record does not give the bytes
// gets no row.  A chunk that its recompression can never
// rebuild gets a rejected row whose decoded bytes are not kept.  Failures
// inside the codec reach the caller.
void DecodeChunkIntoRow(TEncoderState& State, TEncodeStep& Step, TRowSink& Sink, const TDatabaseStream& Stream,
                        int32_t RecordIndex, uint32_t Position);

// Marks the candidates of filter segment Segment of Step; any thread may run
// it while the filter of the step is open.
void MarkSegment(TEncoderState& State, const TEncodeStep& Step, int64_t Segment);

}  // namespace zeridez
