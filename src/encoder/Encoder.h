// Encode mode: raw bytes in, container out.
#pragma once

#include <cstdint>
#include <string>

#include "buffers/Stream.h"

namespace zeridez {

// Reads Input through the window, finds the database streams described below
// DatabaseDirectory, keeps the chunks that level-12 recompression rebuilds
// exactly, and writes the container to Output.  Runs Processors verification
// workers.  Errors are not caught here.
void Encode(TStream& Input, TStream& Output, int32_t Processors, const std::string& DatabaseDirectory);

}  // namespace zeridez
