// The encoder's pipeline over a state that is already set up, and the pieces
// of it that the scan calls.
#pragma once

#include <cstdint>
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

// Returns once the scan may keep Size more decoded bytes: at once while no
// earlier step holds decoded bytes or the budget allows them, else when the
// writer or the workers have freed enough.  Raises TPipelineStopped if
// another thread failed meanwhile.
void WaitForDecodedRoom(TEncoderState& State, int64_t Size);

// Queues Row, the current step's last, for verification, and counts its
// decoded bytes as held by the step.
void QueueRow(TEncoderState& State, TStepRow& Row);

// Marks the candidates of filter segments [0, Count) of the current step
// (MarkSegment) on the scan's thread and on the idle workers, and returns
// once all are done.  Raises TPipelineStopped if another thread failed.
void RunFilter(TEncoderState& State, int64_t Count);

}  // namespace zeridez
