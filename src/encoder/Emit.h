// The back half of a window step: thinning the rows, then writing the step's
// share of the container, and the end marker after the last step.
#pragma once

#include "encoder/EncoderState.h"

namespace zeridez {

// Drops every row that begins before the end of an earlier kept row, over the
// whole run (the emitted end), and advances the emitted end past the rows it
// keeps, also those the verification rejects later.
void RemoveOverlaps(TEncoderState& State);

// Drops the rows the verification rejected (type 0).
void RemoveRejected(TEncoderState& State);

// Writes the step: stream blocks of the remaining rows with the raw gaps
// around them, or one raw block when no row is left; sets the carry.
void EmitStep(TEncoderState& State);

// Rewinds the scratch stream and clears the table for the next step.
void ResetStep(TEncoderState& State);

// Writes the end marker.
void EmitEndMarker(TEncoderState& State);

}  // namespace zeridez
