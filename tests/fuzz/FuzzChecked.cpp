// Checked containers damaged at will: the input is an order of damage (its
// first 4 bytes) and the bytes to encode (the rest).  The bytes are encoded
// with a `.zlx` database of the fixed streams, so the container is checked;
// it must decode back exactly; then one byte of it is changed, or it is cut,
// where the order says (past the marker's count), and decoding must either fail with one of the
// program's own failures or give exactly the input back (a change that leaves
// the end marker negative, say), on one processor and on several.  Never a
// decode that succeeds with other bytes.
#include <cstdlib>

#include "FuzzCommon.h"
#include "support/Fixture.h"

namespace {

using namespace zeridez;
using fixture::TBytes;

// The fixed streams as `.zlx` files, and the one that only such a file
// holds, written once per process.
const std::string& CheckedDatabase() {
    static fixture::TTempDirectory* Directory = [] {
        auto* Made = new fixture::TTempDirectory();  // lives as long as the fuzzer
        fixture::TStreamList List;
        for (const auto& Stream : fuzz::DatabaseStreams()) List.push_back(Stream);
        List.push_back(fuzz::ReadingAheadStream());
        fixture::WriteZlxDatabase(Made->Path(), List);
        return Made;
    }();
    return Directory->Path();
}

// The marker's count is left alone: a count made 0 or negative reads as an
// unmarked container, which checks nothing (container/Container.h).
constexpr size_t MarkerCount = 4;

// The order: where (its low 30 bits, taken modulo the container's length
// after the marker's count), and how (its top 2 bits: 0 to 2 change the byte
// there by one of 255 values, 3 cuts the container there).
TBytes Damaged(const TBytes& Container, uint32_t Order) {
    TBytes Out = Container;
    if (Out.size() <= MarkerCount) std::abort();  // not a checked container
    const size_t At = MarkerCount + (Order & 0x3FFFFFFF) % (Out.size() - MarkerCount);
    const uint32_t How = Order >> 30;
    if (How == 3) {
        Out.resize(At);
        return Out;
    }
    // Never 0: the byte always changes.
    Out[At] ^= static_cast<uint8_t>(1 + (Order >> 8) % 255);
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez::fuzz;
    PrepareProcessOnce();
    if (Size < 4) return 0;
    const uint32_t Order =
        uint32_t{Data[0]} | uint32_t{Data[1]} << 8 | uint32_t{Data[2]} << 16 | uint32_t{Data[3]} << 24;
    const TBytes Input(Data + 4, Data + Size);
    const TOutcome Encoded = RunEncode(Input, 2, CheckedDatabase());
    if (Encoded.Failed) std::abort();
    const TOutcome Whole = RunDecode(Encoded.Output.data(), Encoded.Output.size(), 2);
    if (Whole.Failed || Whole.Output != Input) std::abort();
    const TBytes Bad = Damaged(Encoded.Output, Order);
    for (const int32_t Processors : {1, 3}) {
        const TOutcome Decoded = RunDecode(Bad.data(), Bad.size(), Processors);
        if (!Decoded.Failed && Decoded.Output != Input) std::abort();
    }
    return 0;
}
