// What the fuzz targets share: binding LZ4 beside the target, running both
// modes in memory, and the small fixed database whose streams the round-trip
// target's inputs splice together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Fixture.h"

namespace zeridez::fuzz {

using fixture::TBytes;

// Binds LZ4 beside the target and keeps joined threads for later runs.
void PrepareProcessOnce();

// Outcome of running a mode in memory: the bytes written, and whether it
// ended with one of the program's own failures (what exits with 217).
struct TOutcome {
    TBytes Output;
    bool Failed = false;
};

TOutcome RunDecode(const uint8_t* Data, size_t Size, int32_t Processors);
TOutcome RunEncode(const TBytes& Input, int32_t Processors, const std::string& DatabaseDir);

// The fixed database streams, the same on every call.
const std::vector<fixture::TStreamBuilder>& DatabaseStreams();
// Writes them into a fresh directory once per process and returns its path.
const std::string& DatabaseDirectory();

}  // namespace zeridez::fuzz
