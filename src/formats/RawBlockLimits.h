// What the raw-block readers (a mozLz4 file, a size-prefixed block) take:
// a block that decodes to exactly its stated plain size, of at most
// RawPlainLimit plain bytes.  A block past the limit stays raw, and its
// reader counts why for add's report: past the encoder's window, or past the
// 32-bit size of a record.  Both readers share the count and its lines, and
// the line of a search stopped by its walks' budget (RawBlockWalk.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/KeepRule.h"
#include "formats/FormatReader.h"
#include "formats/FoundStream.h"
#include "formats/RawBlockWalk.h"

namespace zeridez {

// Plain bytes of the largest raw block a record is made for: the encoder's
// window (a step's own input), which also bounds the memory of its check on
// every worker.
constexpr int64_t RawPlainLimit = WindowStep;

// Blocks a reader found whole but left raw, by reason.
struct TRawBlockRefusals {
    int64_t PastWindow = 0;  // more than RawPlainLimit plain bytes
    int64_t PastRecord = 0;  // more plain bytes than a record's 32-bit size holds
    // Counts the block of PlainSize bytes if it is past the limit; true then.
    bool Refuses(int64_t PlainSize);
    // The report's lines, one per reason with a count, Kind naming the
    // blocks: "PATH: 2 mozLz4 files left raw: plain size past the encoder's
    // 64 MiB window"; and one if Budget ran out.
    void Describe(const TReportContext& Context, const TFormat& Kind, const TWalkBudget& Budget,
                  std::vector<std::string>& Lines) const;
};

// The one chunk of a raw-block stream that starts at Start, its block at
// Offset.
void MakeRawBlockStream(const TFormat& Kind, int64_t Start, int64_t Offset, int64_t PackedSize, int64_t PlainSize,
                        TFoundStream& Stream);

}  // namespace zeridez
