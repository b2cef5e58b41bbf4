#include "encoder/EncoderState.h"

#include <algorithm>

#include "driver/Container.h"

namespace zeridez {

TEncoderState::TEncoderState(TStream& Input, TStream& Output, int32_t Processors)
    : Input(Input), Output(Output) {
    Scratch = std::make_unique<TMemoryStream>();
    Window = std::make_unique<TDataStore>(Input, true, 1, WindowStep);
    // Table and staging are members, made by now.  The pool has at least one
    // worker: buffer 0 doubles as the scan's decode buffer.
    const int32_t Workers = std::max(Processors, 1);
    for (int32_t I = 0; I < Workers; ++I) {
        Tasks.push_back(std::make_unique<TTask>());
        Buffers.push_back(std::make_unique<TMemoryStream>());
    }
}

TEncoderState::~TEncoderState() {
    // Tasks go first, so no worker outlives what it reads or writes; an
    // owner that unwinds on an error has already waited for all of them.
    Tasks.clear();
}

void TEncoderState::ReleasePool() {
    for (size_t I = 0; I < Tasks.size(); ++I) {
        Buffers[I].reset();
        Tasks[I].reset();
    }
    Buffers.clear();
    Tasks.clear();
}

void TEncoderState::ReleaseWindow() {
    Window.reset();
    Scratch.reset();
}

}  // namespace zeridez
