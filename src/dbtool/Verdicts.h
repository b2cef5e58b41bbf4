// The verdict store as zeridez-db writes and shows it.
//
// `add` records every chunk it found kept under the digest of its packed
// bytes, in the store of the bound library's identity, merged with what that
// store already holds (so adding a file twice writes it once).  It merges
// only a sound store of that identity, and only one that agrees with this
// run: every chunk the run compressed is a check of the store, and a store
// that vouches for a chunk the run found not to rebuild is dropped whole and
// written again from this run's verdicts alone, as is a store that the merge
// would make larger than the encoder loads (MostVerdictFileSize).  The
// encoder then keeps the chunks a store vouches for, checking a sample of
// them.
//
// `list`, `check` and `doctor` show each store file and whether the encoder
// uses it, and if not why: damaged, too large, named after another identity
// than the one inside, of another library than the one zeridez loads.  For a
// sound store they say how many database records it covers (records whose
// type and sizes have an entry: whether the entry's digest is the record's
// chunk only the input can tell) and how many entries match no record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Sha256.h"
#include "database/VerdictStore.h"
#include "formats/FoundStream.h"

namespace zeridez::dbtool {

// Writes the kept chunks of Streams (in the file at Data) into the store of
// Identity in Database, digesting them on Workers threads; writes nothing if
// the store already holds them all.  Says on standard error when it drops
// the store it found.  Raises EZeridez naming the store file if it cannot be
// written.
void RecordVerdicts(const std::string& Database, const TSha256& Identity, const uint8_t* Data,
                    const std::vector<TFoundStream>& Streams, int32_t Workers);

// Whether the encoder, bound to the library of Identity (none: no library),
// uses the store File read from its path, and in words: "zeridez e uses it
// ..." or "not used: WHY".
struct TStoreUse {
    bool Used = false;
    std::string Text;
};
TStoreUse JudgeStoreUse(const TVerdictFile& File, const std::optional<TSha256>& Identity);

// One line per store file of Database, as `list` and `check` show them:
// "PATH: verdicts: N entries, B bytes, covers R of T records; USE" or
// "PATH: verdicts: not used: WHY; the encoder verifies every chunk".
// Identity is the bound library's, as for JudgeStoreUse.
struct TStoreLine {
    std::string Path;
    std::string Text;
    bool Ignored = false;  // the encoder does not use it
};
std::vector<TStoreLine> DescribeVerdictStores(const std::string& Database, const std::optional<TSha256>& Identity);

// The identity of the library bound now, computed only if Database holds a
// store file: what `list` and `check` compare the stores with.
std::optional<TSha256> IdentityForStores(const std::string& Database);

}  // namespace zeridez::dbtool
