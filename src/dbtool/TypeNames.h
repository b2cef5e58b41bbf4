// Readable names of chunk types for the reports of `list` and `stat`.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zeridez::dbtool {

// The setting a type byte names ("HC 9", "fast 1, sub-blocks", "linked HC 9"),
// or "unknown type T".
std::string TypeName(uint8_t Type);

// Counts by type as "HC 12 4, linked HC 9 2", in type order.
std::string TypeCountsText(const std::map<uint8_t, int64_t>& Counts);

}  // namespace zeridez::dbtool
