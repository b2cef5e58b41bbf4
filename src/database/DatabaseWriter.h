// Naming and writing database files.
//
// A database file is named after its own bytes (a digest of its header,
// signature and records), so two streams get two names whatever the files
// they came from are called, and the same stream always gets the same name.
// It is written atomically (common/FileWriting.h), so the encoder never
// loads a partial one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"

namespace zeridez {

// The name of the database file that holds Bytes: 32 hex digits of their
// SHA-256 (128 bits: no two of any number of streams a database could hold
// share one by chance), then ".zlm", or ".zlx" for a file of that kind.
std::string StreamFileName(const std::vector<uint8_t>& Bytes, EDatabaseKind Kind = EDatabaseKind::Zlm);

struct TWrittenFile {
    std::string Path;
    bool Made = false;  // false: the same bytes were there already
};

// Writes Bytes, a database file of Kind, into Directory under its name.  A
// file of that name with the same bytes is left as it is; raises EZeridez
// "cannot write PATH: a different file of that name is in the way" for any
// other (a digest two streams share, or something that is no such file), and
// EZeridez naming the file and the reason where it cannot be written.
TWrittenFile WriteStreamFile(const std::string& Directory, EDatabaseKind Kind, const std::vector<uint8_t>& Bytes);

}  // namespace zeridez
