// What the program needs to know about its own process.
#pragma once

#include <cstdint>
#include <string>

namespace zeridez {

// Directory of the running executable's real file (links resolved), with a
// trailing '/'.  The stream database and the LZ4 library are found there, so
// a link to the executable elsewhere on the PATH still finds them.  Empty when
// the process cannot tell; callers then look nowhere rather than in the
// working directory.
std::string ExecutableDirectory();

// Logical processors this process may run on (its affinity), at least 1.
int32_t ProcessorCount();

}  // namespace zeridez
