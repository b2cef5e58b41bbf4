// Any bytes as a container.  Decoding must end with the bytes or with one of
// the program's own failures, never a sanitizer report, and one processor and
// several must agree on both the outcome and the bytes.
#include <cstdlib>

#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez::fuzz;
    PrepareProcessOnce();
    const TOutcome One = RunDecode(Data, Size, 1);
    const TOutcome Many = RunDecode(Data, Size, 3);
    if (One.Failed != Many.Failed) std::abort();
    if (!One.Failed && One.Output != Many.Output) std::abort();
    return 0;
}
