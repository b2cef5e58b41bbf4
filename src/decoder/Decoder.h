// Decode mode: container in, the encoder's input out, byte for byte.
#pragma once

#include <cstdint>

#include "buffers/Stream.h"

namespace zeridez {

// Reads the container from Input and writes what it stands for to Output,
// recompressing stream blocks on Processors workers (at least one) while it
// reads ahead within a bounded memory budget.  Errors are not caught here; a
// malformed block is EFormatError.
void Decode(TStream& Input, TStream& Output, int32_t Processors);

}  // namespace zeridez
