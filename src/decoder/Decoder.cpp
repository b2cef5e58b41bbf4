// Decode mode's driver: reads the container on the calling thread (which
// starts the writer and the workers as it needs them), and reports how it
// ended once every thread is done.  Pipeline.cpp has the threads and their
// hand-overs.
//
// Failures are reported in container order: the writer is always behind the
// reader, so a failure the writer met (a row that did not recompress, an
// output that took no more) comes before one the reader met further on (a
// cut or malformed block, memory that ran out), and both before a checked
// container's end record that disagrees with the output (which the writer's
// digest of it can tell only once the output is whole).
#include "decoder/Decoder.h"

#include <exception>

#include "decoder/DecoderState.h"
#include "decoder/Pipeline.h"

namespace zeridez {

TDecoderState::TDecoderState(TStream& In, TStream& Out, int32_t Processors)
    : Input(In), Output(Out), InFlight(FixedBudget, BlockMultiple), QueuedPages(QueueLimit), Pool(Processors) {}

TDecoderState::~TDecoderState() { AbortAll(*this); }

namespace {

// A checked container's end record against what the writer wrote, once
// everything is written.
void CheckEndRecord(const TDecoderState& State) {
    if (State.Written.Length() != State.EndLength) throw EEndRecord::Length(State.Written.Length(), State.EndLength);
    if (State.Written.Digest() != State.EndDigest) throw EEndRecord::Digest();
}

}  // namespace

void Decode(TStream& Input, TStream& Output, int32_t Processors) {
    TDecoderState State(Input, Output, Processors);
    std::exception_ptr ReaderFailure;
    try {
        ReadContainer(State);
    } catch (const TReaderStopped&) {
        // The writer failed; its failure is the one to report.
    } catch (...) {
        ReaderFailure = std::current_exception();
    }
    FinishReading(State);
    State.Writer.Join();
    StopWorkers(State);
    State.Pool.Wait();
    State.Writer.RaiseFailure();
    if (ReaderFailure) std::rethrow_exception(ReaderFailure);
    if (State.EndRecordRead) CheckEndRecord(State);
}

}  // namespace zeridez
