// The encoder's pipeline over a state that is already set up.  Pipeline.cpp
// explains its threads; the scan reaches it only through the row sink it
// implements (RowSink.h).
#pragma once

#include <memory>

#include "encoder/EncoderState.h"

namespace zeridez {

// Indexes the loaded database, reads, scans, verifies and writes every window
// step, then writes the end marker.  Any thread's failure stops all of them
// and is rethrown here once every thread has returned; the output then holds
// whole steps only.  `Encode` calls it on a fresh state; tests call it on a
// state they adjusted.
void EncodeRun(TEncoderState& State);

// Reads the next step into a free input buffer, waiting for one if all are
// in flight.  Sets InputDone when it is the last step (it is still to be
// scanned and written: it holds the last bytes).  The step is not yet in
// flight.
std::unique_ptr<TEncodeStep> ReadStep(TEncoderState& State);

}  // namespace zeridez
