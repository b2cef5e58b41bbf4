// Chunks counted by fate, and the words the reports give each fate: `add`'s
// summary of a file and its streams, and a reader's lines of its own (a
// squashfs image's tables) say the same things the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "formats/FoundStream.h"

namespace zeridez {

using TFateCounts = std::array<int64_t, FateCount>;

// "kept", "stored", "made another way", ...
const char* FateText(TChunkFate Fate);

// The counts of every fate but Kept that has any, in the order of the fates:
// "2 stored, 1 made another way"; empty when there is none.
std::string FateSummary(const TFateCounts& Counts);

}  // namespace zeridez
