// One pass over a file's positions for several readers at once.
//
// Each reader names its next candidate position within a window ahead of
// the walk; the walk keeps that position per reader and moves to the
// nearest, tries the readers whose candidate it is in the order given, and
// goes on past the stream the first of them finds (or at the next position
// when none does).  A reader is asked again only once the walk has passed
// its candidate or reached the end of its window, so each reader's scan
// runs forward over the file once, in windows small enough that the readers
// meet the same bytes in the cache, and the walk costs a few compares per
// candidate and per window on top.  A reader's candidate test should turn
// down whatever it can tell from chance bytes without a costly trial (the
// trial alone decodes), so that few candidates reach the walk.  The walk is
// linear in the file, whatever its bytes, as long as every reader's
// candidate test and trial are.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/FormatReader.h"
#include "formats/FoundStream.h"

namespace zeridez {

// The streams that Readers find in a file of Size bytes, in file order and
// never nested; streams without bytes (a skippable frame passed over) are
// left out.  Progress, when given, hears of the walk now and then.
std::vector<TFoundStream> WalkPositions(int64_t Size, const std::vector<TFormatReader*>& Readers,
                                        const TProgress& Progress = {});

}  // namespace zeridez
