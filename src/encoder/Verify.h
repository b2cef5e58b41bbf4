// Verification of a step's rows on all processors: a row is kept only if the
// decoder's recompression of its decoded bytes gives back exactly the packed
// bytes that stood in the input.
#pragma once

#include <cstdint>

#include "buffers/MemoryStream.h"
#include "encoder/EncoderState.h"

namespace zeridez {

// Runs the verification worker on every task of the pool and waits for all.
// Afterwards a rejected row has type 0; the rows are not deleted here.
void VerificationPass(TEncoderState& State);

// Checks row Row with Buffer as the compression buffer and sets its type to 0
// if it fails; never throws.  Reads the scratch stream and view 0 only.
void VerifyRow(TEncoderState& State, int32_t Row, TMemoryStream& Buffer);

}  // namespace zeridez
