// The streams of one file as `add` takes them: every format's, merged into
// one list in file order.
//
// The merge is add's policy, the encoder's own: the encoder follows the
// first stream whose signature it meets and searches again only after it,
// so a stream that begins inside one before it is dropped, whichever reader
// found either.  Streams that only hold their bytes (an image without a
// block) take part in the merge like any other and are then set apart, so
// that their readers can still tell of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/FormatReader.h"
#include "formats/FoundStream.h"

namespace zeridez::dbtool {

struct TFileStreams {
    std::vector<TFoundStream> Streams;                    // in file order, none beginning inside another
    std::vector<TFoundStream> Held;                       // the streams that hold bytes only, that the merge kept
    std::vector<std::unique_ptr<TFormatReader>> Readers;  // for their report lines
};

// Walks (each in file order, never nested) merged by their starts; of two
// streams with the same start, the one of the earlier walk is taken.  The
// HoldsOnly streams kept go to Held, the dropped ones nowhere.
std::vector<TFoundStream> MergeStreams(std::vector<std::vector<TFoundStream>> Walks, std::vector<TFoundStream>& Held);

// The file's streams, from every reader of the list (formats/Formats.h).
TFileStreams FindFileStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress = {});

}  // namespace zeridez::dbtool
