// Verification of a row: a row is kept only if the decoder's recompression of
// its decoded bytes gives back exactly the packed bytes that stood in the
// input.
#pragma once

#include "buffers/MemoryStream.h"
#include "database/VerdictStore.h"
#include "encoder/EncoderState.h"

namespace zeridez {

// Checks Row of Step with Buffer as the compression buffer and sets its type
// to ChunkRejected if it fails; never throws.  A row that Verdicts vouch for
// passes without the compression.  Reads the row's decoded bytes and the
// step's input only.
void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore& Verdicts, TMemoryStream& Buffer);

}  // namespace zeridez
