// Loading the stream database: listing the directory tree, then reading each
// database file with two reads (signature, then all chunk records), a `.zlx`
// file with one more for its header first.
//
// The listing sorts each directory itself rather than taking the order the
// file system lists it in, which changes with the file system and with the
// order files were created.
#include "database/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Errors.h"

namespace zeridez {

namespace {

namespace fs = std::filesystem;

// Lists Directory (full path, as it will be reported) into Files: its own
// files, then those of its subdirectories.  Errors leave out what they hide.
void ListInto(const std::string& Directory, std::vector<std::string>& Files) {
    std::vector<std::string> OwnFiles;
    std::vector<std::string> Subdirectories;
    std::error_code Error;
    fs::directory_iterator Entries(Directory, Error);
    if (Error) return;
    const std::string Prefix = (!Directory.empty() && Directory.back() == '/') ? Directory : Directory + "/";
    for (const fs::directory_iterator End; Entries != End; Entries.increment(Error)) {
        if (Error) break;
        const std::string Name = Entries->path().filename().string();
        // symlink_status, not status: a link to a directory must not count as
        // a real subdirectory, or a link pointing upwards would never end.
        const fs::file_status Own = Entries->symlink_status(Error);
        if (Error) {
            // The entry vanished or cannot be examined: take it as a file, so
            // that a kept path fails to open with its own name instead of
            // silently dropping out of the database.
            Error.clear();
            OwnFiles.push_back(Prefix + Name);
            continue;
        }
        if (fs::is_directory(Own)) {
            Subdirectories.push_back(Prefix + Name);
        } else if (fs::is_symlink(Own)) {
            std::error_code TargetError;
            if (!fs::is_directory(fs::status(Entries->path(), TargetError))) OwnFiles.push_back(Prefix + Name);
        } else {
            OwnFiles.push_back(Prefix + Name);
        }
    }
    // std::string compares its chars as unsigned bytes: byte order.
    std::sort(OwnFiles.begin(), OwnFiles.end());
    std::sort(Subdirectories.begin(), Subdirectories.end());
    for (std::string& File : OwnFiles) Files.push_back(std::move(File));
    for (const std::string& Subdirectory : Subdirectories) ListInto(Subdirectory, Files);
}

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

// Exactly Count bytes, or "Stream read error" (end of file or a failing read).
void ReadExactly(int Handle, uint8_t* Buffer, size_t Count) {
    // One read call moves at most this much on Linux; larger requests come
    // back short anyway, so they are split here.
    constexpr size_t ReadPiece = 0x40000000;
    while (Count > 0) {
        const ssize_t Done = ::read(Handle, Buffer, std::min(Count, ReadPiece));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) throw EReadError();
        Buffer += Done;
        Count -= static_cast<size_t>(Done);
    }
}

TDatabaseStream LoadDatabaseFile(const std::string& Path, EDatabaseKind Kind) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as
    // every other file that is not a regular file.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) throw EFOpenError(Path);
    TFileHandle File(Handle);
    struct stat Status {};
    if (::fstat(File.Get(), &Status) != 0 || !S_ISREG(Status.st_mode)) throw EFOpenError(Path);
    // The size is taken once, after the open: a file that shrinks while it is
    // read ends in "Stream read error", one that grows is read to the size
    // it had here.
    const auto Size = static_cast<int64_t>(Status.st_size);

    TDatabaseStream Stream;
    if (Kind == EDatabaseKind::Zlx) {
        uint8_t Head[ZlxHeaderSize] = {};
        // A file too short for its header is judged by its size alone.
        if (Size >= ZlxHeaderSize) ReadExactly(File.Get(), Head, ZlxHeaderSize);
        const TZlxHeader Header = ReadZlxHeader(Head, Size);
        if (!Header.Fault.empty()) return {};
        Stream.Kind = Kind;
        Stream.Flags = Header.Flags;
    }
    ReadExactly(File.Get(), Stream.Signature, SignatureSize);

    const auto Count = static_cast<size_t>(ChunkRecordCount(Size, Kind));
    if (Count == 0) return Stream;

    std::vector<uint8_t> Records(Count * ChunkRecordSize);
    ReadExactly(File.Get(), Records.data(), Records.size());
    Stream.Chunks = DecodeChunkRecords(Records.data(), Records.size());
    return Stream;
}

}  // namespace

std::vector<std::string> ListDatabaseFiles(const std::string& Directory) {
    std::vector<std::string> Files;
    if (Directory.empty()) return Files;
    ListInto(Directory, Files);
    std::erase_if(Files, [](const std::string& Path) { return !DatabaseFileKind(Path); });
    return Files;
}

std::optional<EDatabaseKind> DatabaseFileKind(const std::string& Path) {
    if (Path.find(DatabaseFileMark) != std::string::npos) return EDatabaseKind::Zlm;
    if (Path.ends_with(ZlxFileSuffix)) return EDatabaseKind::Zlx;
    return std::nullopt;
}

bool HoldsZlxFile(const TDatabase& Database) {
    return std::any_of(Database.begin(), Database.end(),
                       [](const TDatabaseStream& Stream) { return Stream.Kind == EDatabaseKind::Zlx; });
}

TDatabase LoadDatabase(const std::string& Directory) {
    const std::vector<std::string> Files = ListDatabaseFiles(Directory);
    TDatabase Database;
    Database.reserve(Files.size());
    for (const std::string& Path : Files) Database.push_back(LoadDatabaseFile(Path, *DatabaseFileKind(Path)));
    return Database;
}

}  // namespace zeridez
