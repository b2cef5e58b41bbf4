// The encoder's step loop over a state that is already set up.
#pragma once

#include "encoder/EncoderState.h"

namespace zeridez {

// Indexes the loaded database, runs every window step (scan, overlap removal,
// verification, removal of rejected rows, emission) and ends the run: frees
// the pool, writes the end marker, frees the window and the scratch stream.
// `Encode` calls it on a fresh state; tests call it on a state they adjusted.
void EncodeRun(TEncoderState& State);

}  // namespace zeridez
