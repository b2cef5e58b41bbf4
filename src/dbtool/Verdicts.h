// The verdict store as zeridez-db writes and shows it.
//
// `add` records every chunk it found kept under the digest of its packed
// bytes, in the store of the bound library's identity, merged with what that
// store already holds (so adding a file twice writes it once); the encoder
// then keeps those chunks without compressing them again.  `list` and
// `check` show each store file with its entries and how many database
// records it covers: records whose type and sizes have an entry (whether the
// entry's digest is the record's chunk only the input can tell).  `doctor`
// says which store belongs to the library it loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Sha256.h"
#include "formats/FoundStream.h"

namespace zeridez::dbtool {

// Writes the kept chunks of Streams (in the file at Data) into the store of
// Identity in Database, digesting them on Workers threads; writes nothing if
// the store already holds them all.  Raises EZeridez naming the store file
// if it cannot be written.
void RecordVerdicts(const std::string& Database, const TSha256& Identity, const uint8_t* Data,
                    const std::vector<TFoundStream>& Streams, int32_t Workers);

// One line per store file of Database, as `list` and `check` show them:
// "PATH: verdicts: N entries, B bytes, covers R of T records" or
// "PATH: verdicts: ignored: WHY" (the encoder verifies every chunk instead).
struct TStoreLine {
    std::string Path;
    std::string Text;
    bool Ignored = false;
};
std::vector<TStoreLine> DescribeVerdictStores(const std::string& Database);

}  // namespace zeridez::dbtool
