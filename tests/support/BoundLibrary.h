// Binding a stand-in library for the length of a scope: the tests of what a
// library that compresses otherwise, refuses or lacks an entry point does.
// The real library beside the test program is bound again at the scope's
// end, so the rest of the program's tests still find it.
#pragma once

#include <string>

#include "codec/Lz4Binding.h"
#include "common/Process.h"

namespace zeridez::fixture {

inline std::string RealLibrary() { return ExecutableDirectory() + Lz4LibraryName; }

class TBoundTo {
public:
    explicit TBoundTo(const std::string& Path) { LoadLz4(Path); }
    ~TBoundTo() { LoadLz4(RealLibrary()); }
    TBoundTo(const TBoundTo&) = delete;
    TBoundTo& operator=(const TBoundTo&) = delete;
};

}  // namespace zeridez::fixture
