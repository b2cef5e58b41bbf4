// Writing database files so that the encoder never loads a partial one.
//
// A file is first written whole under a temporary name whose path has no
// ".zlm" in it (the encoder skips such paths), in the database directory
// itself so that the rename stays on one file system, then flushed and
// renamed over its final name.  An interrupted run leaves at most such a
// temporary file, which `check` reports as skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/Database.h"

namespace zeridez::dbtool {

// The database file's name for a stream at Offset in its file: the offset in
// hex, 16 digits wide so that byte order is file order.
std::string StreamFileName(int64_t Offset);

// Writes Signature (SignatureSize bytes) and Records as one database file at
// Directory/Subdirectory/Name, creating the subdirectory.  Raises EZeridez
// with the path and the system's reason on failure, leaving no file behind
// (neither the final one nor the temporary one).
void WriteDatabaseFile(const std::string& Directory, const std::string& Subdirectory, const std::string& Name,
                       const uint8_t* Signature, const std::vector<TChunkRecord>& Records);

}  // namespace zeridez::dbtool
