// Reading database files as the encoder's loader reads them, for `list` and
// `check`: the files in the encoder's order, and each file's signature and
// whole records, a shorter tail ignored.  Where the loader would stop, the
// file says why instead, so that one bad file does not hide the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseFile.h"

namespace zeridez::dbtool {

struct TDatabaseFile {
    std::string Path;
    EDatabaseKind Kind = EDatabaseKind::Zlm;
    std::string Problem;  // empty: the encoder can load it
    std::string Skipped;  // a `.zlx` file that the encoder passes over, and why
    uint32_t Flags = 0;   // a `.zlx` file's
    std::string Signature;
    std::vector<TChunkRecord> Records;
    int64_t Tail = 0;  // bytes after the last whole record
};

TDatabaseFile ReadDatabaseFile(const std::string& Path);

// The database files below Directory in the encoder's order; raises EZeridez
// if Directory is not a directory.
std::vector<std::string> ListOrFail(const std::string& Directory);

}  // namespace zeridez::dbtool
