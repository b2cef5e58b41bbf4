// d(e(x)) == x for any x, with a small fixed database whose streams the seeds
// (and so the fuzzer's splices) contain.
#include <cstdlib>

#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez::fuzz;
    PrepareProcessOnce();
    const TBytes Input(Data, Data + Size);
    const TOutcome Encoded = RunEncode(Input, 2, DatabaseDirectory());
    if (Encoded.Failed) std::abort();
    const TOutcome Decoded = RunDecode(Encoded.Output.data(), Encoded.Output.size(), 2);
    if (Decoded.Failed || Decoded.Output != Input) std::abort();
    return 0;
}
