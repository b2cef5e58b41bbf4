/*
 * Loads a database file whole into memory, then cuts it into signature and records. A file that
 * cannot be used makes ReadDatabaseFile return early with Problem or Skipped set and the later
 * fields at their defaults, so callers must test both texts before they use the records.
 * ListOrFail, by contrast, raises when the directory itself is missing.
 */
#include "dbtool/DatabaseReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Errors.h"

namespace zeridez::dbtool {

TDatabaseFile ReadDatabaseFile(const std::string& Path) {
    TDatabaseFile File;
    File.Path = Path;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
    // turns it away.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) {
        File.Problem = std::string("cannot be opened: ") + std::strerror(errno);
        return File;
    }
    struct stat Status {};
    std::string Bytes;
    if (::fstat(Handle, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        File.Problem = "not a regular file";
    } else {
        Bytes.resize(static_cast<size_t>(Status.st_size));
        size_t Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Got = ::read(Handle, Bytes.data() + Done, Bytes.size() - Done);
            if (Got < 0 && errno == EINTR) continue;
            if (Got <= 0) break;
            Done += static_cast<size_t>(Got);
        }
        // The read met an error or the end of the file before the size fstat gave, as when the
        // file shrank meanwhile.
        if (Done < Bytes.size()) File.Problem = "cannot be read whole";
    }
    ::close(Handle);
    if (!File.Problem.empty()) return File;
    File.Kind = DatabaseFileKind(Path).value_or(EDatabaseKind::Zlm);
    const auto Size = static_cast<int64_t>(Bytes.size());
    if (File.Kind == EDatabaseKind::Zlx) {
        const TZlxHeader Header = ReadZlxHeader(reinterpret_cast<const uint8_t*>(Bytes.data()), Size);
        File.Skipped = Header.Fault;
        File.Flags = Header.Flags;
        if (!File.Skipped.empty()) return File;
        // With the header gone, the signature starts at byte 0 for both kinds. Size was taken
        // before this and still counts the header; IgnoredTail gets that full size together with
        // the kind.
        Bytes.erase(0, ZlxHeaderSize);
    }
    if (Bytes.size() < static_cast<size_t>(SignatureSize)) {
        File.Problem = "shorter than the " + std::to_string(SignatureSize) + "-byte signature (" +
                       std::to_string(Bytes.size()) + " bytes)";
        return File;
    }
    File.Signature = Bytes.substr(0, SignatureSize);
    File.Records = DecodeChunkRecords(reinterpret_cast<const uint8_t*>(Bytes.data()) + SignatureSize,
                                      Bytes.size() - SignatureSize);
    File.Tail = IgnoredTail(Size, File.Kind);
    return File;
}

std::vector<std::string> ListOrFail(const std::string& Directory) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Directory, Error)) throw EZeridez("no database directory " + Directory);
    return ListDatabaseFiles(Directory);
}

}  // namespace zeridez::dbtool
