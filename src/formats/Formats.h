// The list of the formats that `add` reads, and the search of a file for
// all of them.
//
// The list is the one place that names every format: each row (a TFormat,
// FormatReader.h) is defined in its reader's file with its names in the
// reports, so a new format is a new reader and one row here.  The list's order is the
// order of the summary's counts and of the trials at a position that more
// than one reader of the shared walk takes for a candidate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/FormatReader.h"
#include "formats/FoundStream.h"

namespace zeridez {

std::span<const TFormat* const> AllFormats();

// What the readers found in one file.
struct TFoundStreams {
    // The streams of each walk, each in file order and never nested: first
    // the shared walk's, then one list per reader that walks alone, in the
    // order of the list.  Streams of different walks may overlap.
    std::vector<std::vector<TFoundStream>> Walks;
    // One per row of the list, in its order; they keep what their report
    // lines need.
    std::vector<std::unique_ptr<TFormatReader>> Readers;
};

// Every format's streams in the Size bytes at Data, which must stay mapped
// while the readers are used.  Progress hears of the shared walk, where the
// search spends its time.  Needs the LZ4 binding; raises ELz4Missing
// without it.
TFoundStreams FindAllStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress = {});

}  // namespace zeridez
