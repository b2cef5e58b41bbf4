// Size-prefixed raw blocks (what python's lz4.block.compress writes by
// default): the plain size as 32 bits little-endian, then one raw LZ4 block
// that ends where its decode reaches that size (RawBlockWalk.h).  Nothing
// marks such a block, so every position is a candidate: searched only on
// request (`zeridez-db add --raw-blocks`).
//
// Cost.  The candidate test reads the size and the block's first sequence:
// a size of at least MinRawPlain that the rest of the file can hold (at
// most MaxExpansion plain bytes per packed byte), and a first sequence whose
// literals come first and whose match, if it has one within the token's
// count, refers to them.  Chance bytes pass that about once in a few
// thousand positions, and the walk of their sequences stops within a few
// bytes; only a block that walks to its size exactly is decoded.  A walk
// costs at most the bound of its size, so a file built to make long walks
// that fail costs more: every position may then walk the rest of a long
// run of valid sequences (one pass per position, in the worst case).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/FormatReader.h"
#include "formats/RawBlockLimits.h"
#include "formats/RawBlockWalk.h"

namespace zeridez {

extern const TFormat SizePrefixedBlockFormat;

// The fewest plain bytes a size-prefixed block is looked for with: below
// it a chance walk is likelier, and a record would save next to nothing.
constexpr int64_t MinRawPlain = 64;

class TSizePrefixedBlockReader final : public TFormatReader {
public:
    TSizePrefixedBlockReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size), FBudget(Size) {}

    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;
    // The blocks left raw for their size, and where the walks' budget ran
    // out, if they did.
    void Describe(const TReportContext& Context, std::vector<std::string>& Lines) const override;

private:
    bool Plausible(int64_t Position) const;

    const uint8_t* const FData;
    const int64_t FSize;
    TRawBlockRefusals FRefused;
    TWalkBudget FBudget;
};

}  // namespace zeridez
