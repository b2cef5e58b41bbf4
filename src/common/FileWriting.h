// Writing files so that a reader never meets a partial one, and making the
// directories they go in.
//
// A file is first written whole under a temporary name in the directory it
// goes to (so that the rename stays on one file system), then flushed and
// renamed over its final name.  The temporary name begins with
// `PartialFilePrefix` and holds no dot-suffix a loader looks for, so a
// listing that picks files by their names passes it over; an interrupted run
// leaves at most such a file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeridez {

inline constexpr const char* PartialFilePrefix = ".zeridez-db-partial-";

// Makes Path and every missing directory above it, like mkdir -p.  Raises
// EZeridez "cannot create directory PATH: REASON" for the first that fails.
void MakeDirectories(const std::string& Path);

// Writes Bytes as the file Final, through a temporary file in Directory
// (which must exist, on Final's file system).  Raises EZeridez naming Final
// and the system's reason on failure, leaving neither file behind.
void WriteFileAtomically(const std::string& Directory, const std::string& Final, const std::vector<uint8_t>& Bytes);

}  // namespace zeridez
