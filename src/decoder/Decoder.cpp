// Decode mode's driver: reads the container on the calling thread (which
// starts the writer and the workers as it needs them), and reports how it
// ended once every thread is done.  Pipeline.cpp has the threads and their
// hand-overs.
//
// Failures are reported in container order: the writer is always behind the
// reader, so a failure the writer met (a row that did not recompress, an
// output that took no more) comes before one the reader met further on (a
// cut or malformed block, memory that ran out).
#include "decoder/Decoder.h"

#include <exception>

#include "decoder/DecoderState.h"
#include "decoder/Pipeline.h"

namespace zeridez {

TDecoderState::TDecoderState(TStream& In, TStream& Out, int32_t Processors)
    : Input(In), Output(Out), InFlight(FixedBudget, BlockMultiple), QueuedPages(QueueLimit), Pool(Processors) {}

TDecoderState::~TDecoderState() { AbortAll(*this); }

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
}

}  // namespace zeridez
