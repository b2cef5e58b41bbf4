// Where each database stream came from: the input files and the offsets in
// them, kept in a small text file beside the database file (the sidecar).
//
// Database files are named after their bytes, so the name does not say
// which input holds the stream; `list` and `check` read it here, and `add`
// reads the stream's bytes there again when it must start a stream later
// (a size and modification time say whether the file is still the one
// the stream came from).  The sidecar of DIR/X.zlm or DIR/X.zlx is
// DIR/X.from: no ".zlm" in its path and no ".zlx" at its end, so the encoder
// never loads it.  One line per origin:
//   <offset> <file size> <modified, ns> <absolute path, '\' and newline escaped>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeridez::dbtool {

struct TOrigin {
    std::string Path;  // absolute, links resolved
    int64_t Offset = 0;
    int64_t FileSize = 0;
    int64_t Modified = 0;  // nanoseconds since the epoch

    bool operator==(const TOrigin&) const = default;
};

using TOrigins = std::vector<TOrigin>;

// The sidecar's path for a database file's path; empty where the path has
// ".zlm" anywhere but at its end (no sidecar name would escape the encoder's
// listing there) or is of neither kind.
std::string OriginsPath(const std::string& DatabasePath);

// The database file whose sidecar Path would be (the `.zlx` one where only
// that is there); empty for a path that no sidecar has.
std::string DatabasePathOf(const std::string& Path);

// The origins of the database file at DatabasePath; none where it has no
// sidecar or the sidecar cannot be read.  Lines that do not parse are left out.
TOrigins ReadOrigins(const std::string& DatabasePath);

std::vector<uint8_t> EncodeOrigins(const TOrigins& Origins);

// "PATH at 0xOFFSET", and "(and N more)" for the others.
std::string OriginsText(const TOrigins& Origins);

}  // namespace zeridez::dbtool
