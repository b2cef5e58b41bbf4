// Reading one database file, the one reader that the encoder's loader, the
// database tool's `list` and `check` and its database index all use.
//
// The reader judges a file as the loader must: a file that cannot be opened,
// is not a regular file, cannot be read whole, or (a `.zlm` file) is shorter
// than its signature is a fault that stops the encoder; a `.zlx` file whose
// header `ReadZlxHeader` faults is skipped; any other file gives its
// signature and its whole records, a shorter tail ignored.  Where the loader
// raises, the reader says why in words, so that `check` can report one bad
// file without hiding the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"

namespace zeridez {

// What stops the encoder on a file, or None.
enum class EFileFault : uint8_t { None, CannotOpen, NotRegular, CannotRead, TooShort };

struct TDatabaseFile {
    std::string Path;
    EDatabaseKind Kind = EDatabaseKind::Zlm;
    EFileFault Fault = EFileFault::None;
    std::string Problem;           // the fault in words; empty: the encoder can load it
    std::string Skipped;           // a `.zlx` file that the encoder passes over, and why
    uint32_t Flags = 0;            // a `.zlx` file's
    uint8_t Version = ZlxVersion;  // a `.zlx` file's; a `.zlm` file's records are of that version's size
    std::string Signature;         // SignatureSize bytes, once loaded
    std::vector<TChunkRecord> Records;
    int64_t Tail = 0;  // bytes after the last whole record
};

// Reads the database file at Path, of the kind its path gives.  The size is
// taken once, after the open: a file that shrinks while it is read cannot be
// read whole, one that grows is read to the size it had then.
TDatabaseFile ReadDatabaseFile(const std::string& Path);

// The database files below Directory in the encoder's order; raises EZeridez
// "no database directory DIR" if Directory is not a directory.
std::vector<std::string> ListOrFail(const std::string& Directory);

}  // namespace zeridez
