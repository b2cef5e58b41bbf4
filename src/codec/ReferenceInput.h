// The fixed inputs that the library is judged on: the same bytes on every
// host, made by a fixed generator, so that what a library makes of them
// tells one library's output from another's.  zeridez-db's reference vectors
// and the library identity both compress them.
#pragma once

#include <cstdint>
#include <vector>

namespace zeridez {

// The fixed input of Size bytes for Seed.
std::vector<uint8_t> ReferenceInput(int32_t Size, uint32_t Seed);

}  // namespace zeridez
