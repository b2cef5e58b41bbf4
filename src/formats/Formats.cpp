/*
 * Holds the table of formats and runs a file through it: a reader is made for each row, sorted
 * into the shared walk or a walk of its own, and the walks then run one after another.
 */
#include "formats/Formats.h"

#include "formats/ErofsReader.h"
#include "formats/FrameReader.h"
#include "formats/LegacyFrameReader.h"
#include "formats/MozLz4Reader.h"
#include "formats/PositionWalk.h"
#include "formats/SizePrefixedBlockReader.h"
#include "formats/SquashfsReader.h"
#include "formats/SubBlockRunReader.h"

namespace zeridez {

namespace {

constexpr const TFormat* Formats[] = {
    &FrameFormat, &LegacyFrameFormat, &SubBlockRunFormat,       &SquashfsFormat,
    &ErofsFormat, &MozLz4Format,      &SizePrefixedBlockFormat,
};

}  // namespace

std::span<const TFormat* const> AllFormats() { return Formats; }

TFoundStreams FindAllStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress, bool OnRequest) {
    TFoundStreams Found;
    std::vector<TFormatReader*> Shared;
    std::vector<TFormatReader*> Alone;
    for (const TFormat* Format : Formats) {
        // Made before the row can be skipped, so Readers keeps the same indexes as Formats. The
        // raw pointers taken below stay good as the vector grows, because they point at the
        // readers and not at its slots.
        Found.Readers.push_back(Format->NewReader(Data, Size));
        if (Format->OnRequest && !OnRequest) continue;
        (Format->WalksAlone ? Alone : Shared).push_back(Found.Readers.back().get());
    }
    // Pushed first and even when Shared is empty, so the first entry is the shared walk's in any
    // case.
    Found.Walks.push_back(WalkPositions(Size, Shared, Progress));
    for (TFormatReader* Reader : Alone) Found.Walks.push_back(WalkPositions(Size, {Reader}));
    return Found;
}

}  // namespace zeridez
