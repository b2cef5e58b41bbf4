/*
 * Finds raw LZ4 blocks that follow a 32-bit plain size, at any byte offset. NextCandidate offers
 * positions that pass a cheap test of the size and first sequence; TryAt repeats that test, then
 * walks the block to find its end. Failed walks draw on one budget, and once it is spent no more
 * candidates are offered.
 */
#include "formats/SizePrefixedBlockReader.h"

#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"
#include "formats/RawBlockWalk.h"

namespace zeridez {

const TFormat SizePrefixedBlockFormat{
    "size-prefixed block", "size-prefixed blocks", false, false, &MakeReader<TSizePrefixedBlockReader>, true};

namespace {

constexpr int64_t PlainSizeSize = 4;

}  // namespace

bool TSizePrefixedBlockReader::Plausible(int64_t Position) const {
    const int64_t Offset = Position + PlainSizeSize;
    // Keeps the four size bytes and the token inside the file for the loads below.
    if (Offset >= FSize) return false;
    const int64_t PlainSize = LoadLittle<uint32_t>(FData + Position);
    if (PlainSize < MinRawPlain || PlainSize > MaxExpansion * (FSize - Offset)) return false;
    // The first sequence starts with literals; a match within the token's
    // own count must refer to them (a longer literal run is left to the walk).
    const int64_t Literals = FData[Offset] >> 4;
    if (Literals == 0) return false;
    if (Literals == TokenLengthMore) return true;
    const int64_t Match = Offset + 1 + Literals;
    if (Match + MatchOffsetSize > FSize) return false;
    const int64_t Distance = LoadLittle<uint16_t>(FData + Match);
    // A token of 0x52 has five literals, so distances 1 to 5 pass and 6 would reach before the
    // block.
    return Distance >= 1 && Distance <= Literals;
}

int64_t TSizePrefixedBlockReader::NextCandidate(int64_t From, int64_t Limit) {
    if (FBudget.Spent()) return Limit;
    for (int64_t At = From; At < Limit; ++At)
        if (Plausible(At)) return At;
    return Limit;
}

int64_t TSizePrefixedBlockReader::TryAt(int64_t Position, TFoundStream& Stream) {
    if (!Plausible(Position)) return -1;
    const int64_t PlainSize = LoadLittle<uint32_t>(FData + Position);
    const int64_t Offset = Position + PlainSizeSize;
    const int64_t Length = FBudget.Walk(Position, FData + Offset, FSize - Offset, PlainSize);
    if (Length < 0) return -1;
    // The block is whole but too large: it is counted, and its end returned with Stream left
    // unfilled.
    if (FRefused.Refuses(PlainSize)) return Offset + Length;
    MakeRawBlockStream(SizePrefixedBlockFormat, Position, Offset, Length, PlainSize, Stream);
    return Stream.End;
}

void TSizePrefixedBlockReader::Describe(const TReportContext& Context, std::vector<std::string>& Lines) const {
    FRefused.Describe(Context, SizePrefixedBlockFormat, FBudget, Lines);
}

}  // namespace zeridez
