// mozLz4 files (Firefox's .jsonlz4, .mozlz4 and the like): the 8-byte magic
// "mozLz40\0", the plain size as 32 bits little-endian, then one raw LZ4
// block, which ends where its decode reaches that size (RawBlockWalk.h):
// at the end of the file, or earlier where the file holds more after it.
// The magic is cheap to find, so the reader is always on; a magic whose
// block does not walk to its size is chance bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/FormatReader.h"
#include "formats/RawBlockLimits.h"
#include "formats/RawBlockWalk.h"

namespace zeridez {

extern const TFormat MozLz4Format;

class TMozLz4Reader final : public TFormatReader {
public:
    TMozLz4Reader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size), FBudget(Size) {}

    // Positions of the magic.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;
    // The blocks left raw for their size, and where the walks' budget ran
    // out, if they did.
    void Describe(const TReportContext& Context, std::vector<std::string>& Lines) const override;

private:
    const uint8_t* const FData;
    const int64_t FSize;
    TRawBlockRefusals FRefused;
    TWalkBudget FBudget;
};

}  // namespace zeridez
