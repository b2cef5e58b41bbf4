// Writing a step's share of the container, and the end marker after the last
// step.
#pragma once

#include "encoder/EncoderState.h"

namespace zeridez {

// Writes Step, whose rows have all been verified: stream blocks of the rows
// kept, with the raw gaps around them, or one raw block when none is kept;
// takes the carry from the step before and sets it for the next.
void EmitStep(TEncoderState& State, const TEncodeStep& Step);

// Writes the end marker, and in a checked container the end record.
void EmitEndMarker(TEncoderState& State);

}  // namespace zeridez
