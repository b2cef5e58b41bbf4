// A file is read whole into one buffer and its parts are taken from there;
// a `.zlx` file's header is judged on its size first, so that a file too
// short for its header is skipped whatever it holds.
#include "database/DatabaseReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Errors.h"
#include "database/Database.h"

namespace zeridez {

namespace {

// Owns one open descriptor for the time a file is read.
class TFileHandle {
public:
    explicit TFileHandle(int Handle) : FHandle(Handle) {}
    ~TFileHandle() { ::close(FHandle); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return FHandle; }

private:
    int FHandle;
};

// Exactly Count bytes, or false (end of file or a failing read).
bool ReadExactly(int Handle, uint8_t* Buffer, size_t Count) {
    // One read call moves at most this much on Linux; larger requests come
    // back short anyway, so they are split here.
    constexpr size_t ReadPiece = 0x40000000;
    while (Count > 0) {
        const ssize_t Done = ::read(Handle, Buffer, std::min(Count, ReadPiece));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Buffer += Done;
        Count -= static_cast<size_t>(Done);
    }
    return true;
}

TDatabaseFile& Fail(TDatabaseFile& File, EFileFault Fault, std::string Problem) {
    File.Fault = Fault;
    File.Problem = std::move(Problem);
    return File;
}

}  // namespace

TDatabaseFile ReadDatabaseFile(const std::string& Path) {
    TDatabaseFile File;
    File.Path = Path;
    File.Kind = DatabaseFileKind(Path).value_or(EDatabaseKind::Zlm);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as
    // every other file that is not a regular file.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) return Fail(File, EFileFault::CannotOpen, std::string("cannot be opened: ") + std::strerror(errno));
    const TFileHandle Open(Handle);
    struct stat Status {};
    if (::fstat(Open.Get(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return Fail(File, EFileFault::NotRegular, "not a regular file");
    const auto Size = static_cast<int64_t>(Status.st_size);
    const int64_t Header = HeaderSize(File.Kind);
    if (File.Kind == EDatabaseKind::Zlx) {
        uint8_t Head[ZlxHeaderSize] = {};
        // A file too short for its header is judged by its size alone.
        if (Size >= ZlxHeaderSize && !ReadExactly(Open.Get(), Head, ZlxHeaderSize))
            return Fail(File, EFileFault::CannotRead, "cannot be read whole");
        const TZlxHeader Read = ReadZlxHeader(Head, Size);
        File.Skipped = Read.Fault;
        File.Flags = Read.Flags;
        File.Version = Read.Version;
        if (!File.Skipped.empty()) return File;
    }
    if (Size - Header < SignatureSize)
        return Fail(File, EFileFault::TooShort,
                    "shorter than the " + std::to_string(SignatureSize) + "-byte signature (" +
                        std::to_string(Size - Header) + " bytes)");
    // The tail after the last whole record is never read: it is ignored.
    const auto RecordBytes =
        static_cast<size_t>(ChunkRecordCount(Size, File.Kind, File.Version) * RecordSize(File.Kind, File.Version));
    std::vector<uint8_t> Bytes(static_cast<size_t>(SignatureSize) + RecordBytes);
    if (!ReadExactly(Open.Get(), Bytes.data(), Bytes.size()))
        return Fail(File, EFileFault::CannotRead, "cannot be read whole");
    File.Signature.assign(reinterpret_cast<const char*>(Bytes.data()), SignatureSize);
    File.Records = DecodeChunkRecords(Bytes.data() + SignatureSize, RecordBytes, File.Kind, File.Version);
    File.Tail = IgnoredTail(Size, File.Kind, File.Version);
    return File;
}

std::vector<std::string> ListOrFail(const std::string& Directory) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Directory, Error)) throw EZeridez("no database directory " + Directory);
    return ListDatabaseFiles(Directory);
}

}  // namespace zeridez
