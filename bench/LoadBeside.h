// The benchmark tools' opening: bind the LZ4 library beside the program, as
// zeridez does, so that a tool measures the library the programs use.
#pragma once

#include <iostream>

#include "codec/Lz4Binding.h"
#include "common/Process.h"

namespace zeridez {

// Binds the library beside the running program; false, with a line on
// standard error naming Program, where there is none.
inline bool LoadLz4Beside(const char* Program) {
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    if (Lz4Loaded()) return true;
    std::cerr << Program << ": " << Lz4LibraryName << " not found beside the program\n";
    return false;
}

}  // namespace zeridez
