// Readable names of chunk types for the reports of `list` and `stat`.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "codec/Chunk.h"

namespace zeridez::dbtool {

// The setting a type byte names ("HC 9", "fast 1, sub-blocks", "linked HC 9"),
// or "unknown type T".
std::string TypeName(TTypeCode Type);
// A type as a number: "9", or two bytes, "31 32" behind the escape.
std::string TypeNumber(TTypeCode Type);

// Counts by type as "HC 12 4, linked HC 9 2", in type order.
std::string TypeCountsText(const std::map<TTypeCode, int64_t>& Counts);

}  // namespace zeridez::dbtool
