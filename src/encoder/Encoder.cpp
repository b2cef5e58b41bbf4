// Encode mode's entry: the run's state, its database, then the pipeline (Pipeline.cpp).
#include "encoder/Encoder.h"

#include "container/Container.h"
#include "database/Database.h"
#include "encoder/Pipeline.h"
#include "encoder/EncoderState.h"

namespace zeridez {

void Encode(TStream& Input, TStream& Output, int32_t Processors, const std::string& DatabaseDirectory) {
    TEncoderState State(Input, Output, Processors);
    State.Database = LoadDatabase(DatabaseDirectory);
    // Rows of a `.zlx` stream may name any setting, which only a decoder that
    // knows the marker reads right; without one the container is as it
    // always was.
    if (HoldsZlxFile(State.Database)) WriteExtensionMarker(Output);
    EncodeRun(State);
}

}  // namespace zeridez
