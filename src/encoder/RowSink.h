// TRowSink: where the scan of a step puts what it finds, and who does the
// work it hands off.
//
// The scan decides everything about a step's rows on its own thread; what
// happens to a row afterwards (verification, the budget of decoded bytes,
// the filter's segments on other threads) is the sink's.  The encoder's
// pipeline is the sink of a run; a test may scan a step into a sink of its
// own.  Every call is made on the scan's thread, for the step being scanned.
#pragma once

#include <cstdint>

#include "encoder/EncoderState.h"

namespace zeridez {

class TRowSink {
public:
    virtual ~TRowSink() = default;

    // Returns once Step may keep Bytes more decoded bytes, and counts them as
    // its own until a worker frees a rejected row or the writer frees the
    // step.  Raises TPipelineStopped if another thread failed meanwhile.
    virtual void ReserveDecoded(TEncodeStep& Step, int64_t Bytes) = 0;

    // Row, Step's last, goes to verification.
    virtual void QueueRow(TEncodeStep& Step, TStepRow& Row) = 0;

    // Marks the candidates of filter segments [0, Count) of Step
    // (MarkSegment), and returns once all are marked.  Raises
    // TPipelineStopped if another thread failed meanwhile.
    virtual void RunFilter(const TEncodeStep& Step, int64_t Count) = 0;
};

}  // namespace zeridez
