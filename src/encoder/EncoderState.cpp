#include "encoder/EncoderState.h"

namespace zeridez {

TEncoderState::TEncoderState(TStream& In, TStream& Out, int32_t Processors) : Input(In), Output(Out), Pool(Processors) {
    Scratch = std::make_unique<TMemoryStream>();
    Window = std::make_unique<TDataStore>(Input, true, 1, WindowStep);
}

TEncoderState::~TEncoderState() = default;

void TEncoderState::ReleaseWindow() {
    Window.reset();
    Scratch.reset();
}

}  // namespace zeridez
