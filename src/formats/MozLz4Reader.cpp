/*
 * Finds mozLz4 headers and makes a stream of one chunk from the raw block behind each. The budget
 * and the refusals gather over all trials of the file, and Describe reports them once the walk is
 * over.
 */
#include "formats/MozLz4Reader.h"

#include <cstring>

#include "common/LittleEndian.h"
#include "formats/CandidateScan.h"
#include "formats/RawBlockWalk.h"

namespace zeridez {

const TFormat MozLz4Format{"mozLz4 file", "mozLz4 files", false, false, &MakeReader<TMozLz4Reader>};

namespace {

constexpr uint8_t Magic[] = {'m', 'o', 'z', 'L', 'z', '4', '0', '\0'};
constexpr int64_t MagicSize = sizeof Magic;
constexpr int64_t PlainSizeSize = 4;
constexpr int64_t HeaderSize = MagicSize + PlainSizeSize;

}  // namespace

int64_t TMozLz4Reader::NextCandidate(int64_t From, int64_t Limit) {
    // With the budget spent, no further candidate is named, so the walk stops calling TryAt on
    // this reader.
    if (FBudget.Spent()) return Limit;
    // The search looks for the first four bytes only; the loop then compares all eight.
    const uint32_t Head = LoadLittle<uint32_t>(Magic);
    for (int64_t At = NextMagic(FData, From, Limit, FSize, Head); At < Limit;
         At = NextMagic(FData, At + 1, Limit, FSize, Head))
        if (At + MagicSize <= FSize && std::memcmp(FData + At, Magic, MagicSize) == 0) return At;
    return Limit;
}

int64_t TMozLz4Reader::TryAt(int64_t Position, TFoundStream& Stream) {
    if (Position + HeaderSize > FSize || std::memcmp(FData + Position, Magic, MagicSize) != 0) return -1;
    const int64_t PlainSize = LoadLittle<uint32_t>(FData + Position + MagicSize);
    const int64_t Offset = Position + HeaderSize;
    // The header gives no packed length, so the walk has to find it. With the header at 100 and 50
    // packed bytes, Offset is 112 and the stream ends at 162.
    const int64_t Length = FBudget.Walk(Position, FData + Offset, FSize - Offset, PlainSize);
    if (Length < 0) return -1;
    // A whole block too large for a record: passed over, and said why.
    if (FRefused.Refuses(PlainSize)) return Offset + Length;
    MakeRawBlockStream(MozLz4Format, Position, Offset, Length, PlainSize, Stream);
    return Stream.End;
}

void TMozLz4Reader::Describe(const TReportContext& Context, std::vector<std::string>& Lines) const {
    FRefused.Describe(Context, MozLz4Format, FBudget, Lines);
}

}  // namespace zeridez
