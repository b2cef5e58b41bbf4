// Writing database files so that the encoder never loads a partial one.
//
// A file is first written whole under a temporary name whose path has no
// ".zlm" in it (the encoder skips such paths), in the database directory
// itself so that the rename stays on one file system, then flushed and
// renamed over its final name.  An interrupted run leaves at most such a
// temporary file, which `check` reports as skipped.
//
// A database file is named after its own bytes (a digest of its signature
// and records), so two streams get two names whatever the files they came
// from are called, and the same stream always gets the same name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"

namespace zeridez::dbtool {

// The name of the database file that holds Bytes: 32 hex digits of their
// SHA-256 (128 bits: no two of any number of streams a database could hold
// share one by chance), then ".zlm", or ".zlx" for a file of that kind.
std::string StreamFileName(const std::vector<uint8_t>& Bytes, EDatabaseKind Kind = EDatabaseKind::Zlm);

// Makes Path and every missing directory above it, like mkdir -p.
void MakeDirectories(const std::string& Path);

// Writes Bytes as the file Final, through a temporary file in Directory
// (which must exist, on Final's file system).  Raises EZeridez naming Final
// and the system's reason on failure, leaving neither file behind.
void WriteFileAtomically(const std::string& Directory, const std::string& Final, const std::vector<uint8_t>& Bytes);

}  // namespace zeridez::dbtool
