#include "encoder/EncoderState.h"

#include <cstdlib>

namespace zeridez {

TEncoderState::TEncoderState(TStream& In, TStream& Out, int32_t Processors)
    : Input(In),
      Output(Out),
      ScanBuffer(std::make_unique<TMemoryStream>()),
      AheadBuffer(std::make_unique<TMemoryStream>()),
      Pool(Processors) {}

TEncoderState::~TEncoderState() {
    // Steps hand their input buffers back to the free list under the lock,
    // so they go while the lock and the list still exist.
    InFlight.clear();
    PreviousInput.reset();
    for (uint8_t* Buffer : FreeInputs) std::free(Buffer);
}

}  // namespace zeridez
