/*
 * Names a database file by a digest of its content and writes it only where that name is free.
 * WriteStreamFile gets the name from StreamFileName, compares whatever already holds it through
 * ReadBytes, and otherwise hands the bytes to WriteFileAtomically, so adding one stream twice
 * leaves one file.
 */
#include "database/DatabaseWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/Errors.h"
#include "common/FileWriting.h"
#include "common/Sha256.h"
#include "database/Database.h"

namespace zeridez {

namespace {

// Hex digits of the digest in a name.
constexpr size_t NameDigits = 32;

bool ReadBytes(const std::string& Path, std::vector<uint8_t>& Bytes) {
    // Only a regular file has bytes to compare: reading a directory through
    // a stream raises instead of failing.
    struct stat Status {};
    // stat follows symbolic links, so a link to a regular file is compared by its target's bytes.
    if (::stat(Path.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) return false;
    std::ifstream File(Path, std::ios::binary);
    if (!File) return false;
    Bytes.assign(std::istreambuf_iterator<char>(File), {});
    return !File.bad();
}

}  // namespace

std::string StreamFileName(const std::vector<uint8_t>& Bytes, EDatabaseKind Kind) {
    return HexDigits(Sha256(Bytes.data(), Bytes.size()), NameDigits) +
           (Kind == EDatabaseKind::Zlx ? ZlxFileSuffix : DatabaseFileMark);
}

TWrittenFile WriteStreamFile(const std::string& Directory, EDatabaseKind Kind, const std::vector<uint8_t>& Bytes) {
    TWrittenFile Written{Directory + "/" + StreamFileName(Bytes, Kind)};
    if (::access(Written.Path.c_str(), F_OK) == 0) {
        std::vector<uint8_t> There;
        // A file that cannot be read counts as different, so an unverified file is never reported
        // as already written.
        if (!ReadBytes(Written.Path, There) || There != Bytes)
            throw EZeridez("cannot write " + Written.Path + ": a different file of that name is in the way");
        return Written;
    }
    WriteFileAtomically(Directory, Written.Path, Bytes);
    Written.Made = true;
    return Written;
}

}  // namespace zeridez
