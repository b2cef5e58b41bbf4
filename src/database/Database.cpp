// Loading the stream database: listing the directory tree, then reading each
// database file through the one reader of database files (DatabaseReader.h).
//
// The listing sorts each directory itself rather than taking the order the
// file system lists it in, which changes with the file system and with the
// order files were created.
#include "database/Database.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Errors.h"
#include "database/DatabaseReader.h"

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

// The file at Path as the encoder takes it: DatabaseReader.h judges it, and
// each fault that stops the encoder is raised as its error.
TDatabaseStream LoadDatabaseFile(const std::string& Path) {
    TDatabaseFile File = ReadDatabaseFile(Path);
    switch (File.Fault) {
        case EFileFault::CannotOpen:
        case EFileFault::NotRegular:
            throw EFOpenError(Path);
        case EFileFault::CannotRead:
        case EFileFault::TooShort:
            throw EReadError();
        case EFileFault::None:
            break;
    }
    TDatabaseStream Stream;
    if (!File.Skipped.empty()) return Stream;
    std::memcpy(Stream.Signature, File.Signature.data(), SignatureSize);
    Stream.Chunks = std::move(File.Records);
    Stream.Kind = File.Kind;
    Stream.Flags = File.Flags;
    return Stream;
}

}  // namespace

std::vector<std::string> ListDatabaseFiles(const std::string& Directory) {
    std::vector<std::string> Files;
    if (Directory.empty()) return Files;
    ListInto(Directory, Files);
    const std::string Lock = (Directory.back() == '/' ? Directory : Directory + "/") + DatabaseLockName;
    std::erase_if(Files, [&Lock](const std::string& Path) { return Path == Lock || !DatabaseFileKind(Path); });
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
    for (const std::string& Path : Files) Database.push_back(LoadDatabaseFile(Path));
    return Database;
}

}  // namespace zeridez
