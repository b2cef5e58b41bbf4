/*
 * Sets the size limits for raw blocks, counts the blocks turned down by them and words the report
 * lines about it. A reader asks Refuses about a plain size first and calls MakeRawBlockStream only
 * for one that passes, since the sizes are narrowed to 32 bits there.
 */
#include "formats/RawBlockLimits.h"

#include <climits>
#include <cstdio>

#include "codec/Chunk.h"
#include "common/Printable.h"

namespace zeridez {

bool TRawBlockRefusals::Refuses(int64_t PlainSize) {
    // The larger limit is tested first, so a block past both is counted once, under the record's
    // size.
    if (PlainSize > INT32_MAX) {
        ++PastRecord;
        return true;
    }
    if (PlainSize > RawPlainLimit) {
        ++PastWindow;
        return true;
    }
    return false;
}

void TRawBlockRefusals::Describe(const TReportContext& Context, const TFormat& Kind, const TWalkBudget& Budget,
                                 std::vector<std::string>& Lines) const {
    // Writes nothing for a count of zero, and picks the singular name for exactly one.
    const auto Line = [&](int64_t Count, const std::string& Why) {
        if (Count > 0)
            Lines.push_back(Printable(Context.Path) + ": " + std::to_string(Count) + " " +
                            (Count == 1 ? Kind.Name : Kind.Plural) + " left raw: " + Why);
    };
    // The shift turns bytes into MiB.
    Line(PastWindow, "plain size past the encoder's " + std::to_string(RawPlainLimit >> 20) + " MiB window");
    Line(PastRecord, "plain size past a record's 32-bit size");
    if (Budget.Spent()) {
        char At[32];
        std::snprintf(At, sizeof At, "0x%llx", static_cast<unsigned long long>(Budget.StoppedAt()));
        Lines.push_back(Printable(Context.Path) + ": the search for " + Kind.Plural + " stopped at " + At +
                        ": blocks that walk far and fail cost more than " + std::to_string(WalkBytesPerByte) +
                        " bytes read per byte of the file");
    }
}

void MakeRawBlockStream(const TFormat& Kind, int64_t Start, int64_t Offset, int64_t PackedSize, int64_t PlainSize,
                        TFoundStream& Stream) {
    // Only the row's address is kept, so Kind has to outlive the stream, as the formats'
    // namespace-level rows do.
    Stream.Kind = &Kind;
    Stream.Start = Start;
    Stream.End = Offset + PackedSize;
    TFoundChunk Chunk;
    Chunk.Offset = Offset;
    Chunk.PackedSize = static_cast<int32_t>(PackedSize);
    Chunk.PlainLimit = static_cast<int32_t>(PlainSize);
    Chunk.Type = ChunkPlainBlock;
    Stream.Chunks.push_back(Chunk);
}

}  // namespace zeridez
