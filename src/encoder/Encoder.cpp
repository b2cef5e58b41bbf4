// Encode mode: the driver.
//
// Start-up creates the state (scratch stream, input window of one view of
// WindowStep bytes with overlap, the 7-column stream table, one task and one
// buffer per processor) and loads the stream database.  Then, for every step
// of the window, in this order:
//   1. the scan finds database streams in the step, follows them and decodes
//      their chunks into rows and the scratch stream (Scan.cpp);
//   2. rows that begin before the end of an earlier row are dropped, the
//      others verified on all processors, the rejected ones dropped
//      (Emit.cpp, Verify.cpp);
//   3. the step's share of the container is written and the step's rows and
//      scratch bytes are forgotten (Emit.cpp).
// The step in which the window reports Done is processed like the others: it
// holds the last input.  At the end the pool is freed, the end marker
// written, and the window and scratch stream freed.
//
// The main thread does all of this; worker tasks run only inside the scan's
// filter pass and the verification pass, and the main thread waits meanwhile.
#include "encoder/Encoder.h"

#include "database/Database.h"
#include "encoder/Emit.h"
#include "encoder/EncodeRun.h"
#include "encoder/EncoderState.h"
#include "encoder/Scan.h"
#include "encoder/Verify.h"

namespace zeridez {

void Encode(TStream& Input, TStream& Output, int32_t Processors, const std::string& DatabaseDirectory) {
    TEncoderState State(Input, Output, Processors);
    State.Database = LoadDatabase(DatabaseDirectory);
    EncodeRun(State);
}

void EncodeRun(TEncoderState& State) {
    PrepareSearch(State);

    while (!State.Window->Done) {
        State.Window->Next();
        ScanStep(State);
        RemoveOverlaps(State);
        VerificationPass(State);
        RemoveRejected(State);
        EmitStep(State);
        ResetStep(State);
    }

    State.Pool.Release();
    EmitEndMarker(State);
    State.ReleaseWindow();
}

}  // namespace zeridez
