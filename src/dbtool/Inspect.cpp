// `list` and `check`: the database as the encoder will read it.
//
// Both take the files in the encoder's order (ListDatabaseFiles) and read
// each as its loader does: the 512-byte signature, then whole 13-byte
// records, a shorter tail ignored.  `check` then says, file by file, what
// would stop the encoder (status 1) and what would make it use less than the
// records promise (reported, status 0).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "codec/Chunk.h"
#include "common/Errors.h"
#include "common/Printable.h"
#include "common/LittleEndian.h"
#include "database/Database.h"
#include "dbtool/Commands.h"

namespace zeridez::dbtool {

namespace {

namespace fs = std::filesystem;

struct TDatabaseFile {
    std::string Path;
    std::string Problem;  // empty: the encoder can load it
    std::string Signature;
    std::vector<TStreamInfo> Records;
    // Bytes after the last whole record, so 0 to 12; RecordWarnings reports them when there are
    // some.
    int64_t Tail = 0;
};

// Failures come back in Problem rather than as an exception, so one bad file does not end a
// listing. Once Problem is set the function returns with Signature, Records and Tail still at
// their defaults, which is why callers must test Problem before using them.
TDatabaseFile ReadDatabaseFile(const std::string& Path) {
    TDatabaseFile File;
    File.Path = Path;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is checked
    // afterwards on the open handle, so the file tested is the very file read.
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
        // The size is taken once: bytes appended to the file after the fstat are not read.
        Bytes.resize(static_cast<size_t>(Status.st_size));
        size_t Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Got = ::read(Handle, Bytes.data() + Done, Bytes.size() - Done);
            if (Got < 0 && errno == EINTR) continue;
            // A return of 0 is the end of the file, here reached before the promised size, and a
            // negative one is a real error. Both leave Done short, which the test after the loop
            // turns into a Problem.
            if (Got <= 0) break;
            Done += static_cast<size_t>(Got);
        }
        if (Done < Bytes.size()) File.Problem = "cannot be read whole";
    }
    ::close(Handle);
    if (!File.Problem.empty()) return File;
    // Must come before the subtraction below: with a 100-byte file, 100 - 512 in size_t would wrap
    // to a huge Rest and the record loop would run off the buffer. A file of exactly 512 bytes
    // passes, with no records.
    if (Bytes.size() < static_cast<size_t>(SignatureSize)) {
        File.Problem = "shorter than the " + std::to_string(SignatureSize) + "-byte signature (" +
                       std::to_string(Bytes.size()) + " bytes)";
        return File;
    }
    File.Signature = Bytes.substr(0, SignatureSize);
    const auto* Record = reinterpret_cast<const uint8_t*>(Bytes.data()) + SignatureSize;
    const size_t Rest = Bytes.size() - SignatureSize;
    // Each record is three little-endian 32-bit values at 0, 4 and 8 and the type byte at 12,
    // pushed in the order TStreamInfo is initialized. A 542-byte file has Rest 30: records at 0
    // and 13 fit, the next would need 39, so the loop stops and Tail becomes 30 % 13 = 4.
    for (size_t I = 0; I + ChunkRecordSize <= Rest; I += ChunkRecordSize, Record += ChunkRecordSize)
        File.Records.push_back({LoadLittle<int32_t>(Record), LoadLittle<int32_t>(Record + 4),
                                LoadLittle<int32_t>(Record + 8), Record[12]});
    File.Tail = static_cast<int64_t>(Rest % ChunkRecordSize);
    return File;
}

// The error_code overload does not throw, so a path that is missing, unreadable or not a directory
// ends in the same message.
std::vector<std::string> ListOrFail(const std::string& Directory) {
    std::error_code Error;
    if (!fs::is_directory(Directory, Error)) throw EZeridez("no database directory " + Directory);
    return ListDatabaseFiles(Directory);
}

// RunList keeps one of these for each file's line and another for the last line. The sums are
// 64-bit because many 32-bit sizes are added.
struct TTotals {
    int64_t Files = 0;
    int64_t Chunks[3] = {0, 0, 0};  // type 1, type 2, any other
    int64_t Packed = 0;
    int64_t Unpacked = 0;

    void Add(const TDatabaseFile& File) {
        ++Files;
        for (const TStreamInfo& Record : File.Records) {
            // Picks the slot by type, with slot 2 catching every value that is neither known type,
            // so that the three counts add up to the number of records.
            ++Chunks[Record.ChunkType == ChunkSubBlocks ? 0 : Record.ChunkType == ChunkPlainBlock ? 1 : 2];
            Packed += Record.PackedSize;
            Unpacked += Record.UnpackedSize;
        }
    }
    std::string Text() const {
        return "type1 " + std::to_string(Chunks[0]) + "  type2 " + std::to_string(Chunks[1]) + "  other " +
               std::to_string(Chunks[2]) + "  packed " + std::to_string(Packed) + "  unpacked " +
               std::to_string(Unpacked);
    }
};

// What in File's records would make the encoder use less than they say.
std::vector<std::string> RecordWarnings(const TDatabaseFile& File) {
    std::vector<std::string> Warnings;
    if (File.Records.empty()) Warnings.push_back("no chunk records: the encoder never follows this stream");
    // Below any valid offset, so a first record at 0 is not taken as out of order.
    int64_t PreviousStart = -1;
    int64_t PreviousEnd = 0;
    for (size_t I = 0; I < File.Records.size(); ++I) {
        const TStreamInfo& Record = File.Records[I];
        const std::string Which = "record " + std::to_string(I) + ": ";
        // Widened to 64 bits before the addition, since offset plus size can pass the 32-bit
        // range.
        const int64_t Start = Record.StartOffset;
        const int64_t End = Start + Record.PackedSize;
        if (Record.PackedSize <= 0 || Record.UnpackedSize <= 0)
            Warnings.push_back(Which + "non-positive size (packed " + std::to_string(Record.PackedSize) +
                               ", unpacked " + std::to_string(Record.UnpackedSize) + ")");
        if (Record.ChunkType != ChunkSubBlocks && Record.ChunkType != ChunkPlainBlock)
            Warnings.push_back(Which + "unknown chunk type " + std::to_string(Record.ChunkType));
        if (Start < 0)
            Warnings.push_back(Which + "starts before the stream (offset " + std::to_string(Start) + ")");
        else if (Start < PreviousStart)
            Warnings.push_back(Which + "out of order (starts before the record before it); the encoder stops here");
        else if (Start < PreviousEnd)
            Warnings.push_back(Which + "overlaps the record before it; the encoder stops here");
        PreviousStart = Start;
        // Keeps the furthest end so far, not just the last one. With records at 0 (100 bytes), 50
        // (10 bytes) and 80, the second overlaps and ends at 60, but the end stays 100, so the
        // third is reported as well. A negative size cannot pull it back either.
        PreviousEnd = std::max(PreviousEnd, End);
    }
    if (File.Tail > 0)
        Warnings.push_back("a tail of " + std::to_string(File.Tail) + " bytes (less than a record) is ignored");
    return Warnings;
}

}  // namespace

int RunList(const TOptions& Options) {
    TTotals Total;
    int Status = 0;
    for (const std::string& Path : ListOrFail(Options.Database)) {
        const TDatabaseFile File = ReadDatabaseFile(Path);
        if (!File.Problem.empty()) {
            std::printf("%s  error: %s\n", Printable(Path).c_str(), File.Problem.c_str());
            // The listing goes on after a bad file; only the status remembers it. The file is left
            // out of the total, as Add is not reached.
            Status = 1;
            continue;
        }
        TTotals Own;
        Own.Add(File);
        Total.Add(File);
        std::printf("%s  %s\n", Printable(Path).c_str(), Own.Text().c_str());
    }
    std::printf("total: %lld files  %s\n", static_cast<long long>(Total.Files), Total.Text().c_str());
    return Status;
}

int RunCheck(const TOptions& Options) {
    const std::vector<std::string> Paths = ListOrFail(Options.Database);
    int64_t Errors = 0;
    int64_t Warnings = 0;
    // Paths sharing a signature, each group in the order of Paths because they are appended as
    // that list is walked. The message about duplicates relies on this: its last element is the
    // file named as the one followed.
    std::map<std::string, std::vector<std::string>> BySignature;
    for (const std::string& Path : Paths) {
        const TDatabaseFile File = ReadDatabaseFile(Path);
        if (!File.Problem.empty()) {
            std::printf("%s: error: %s; the encoder stops on it\n", Printable(Path).c_str(), File.Problem.c_str());
            ++Errors;
            continue;
        }
        for (const std::string& Warning : RecordWarnings(File)) {
            std::printf("%s: %s\n", Printable(Path).c_str(), Warning.c_str());
            ++Warnings;
        }
        // A file without records is never followed, so it cannot compete for a signature and is
        // kept out of the groups.
        if (!File.Records.empty()) BySignature[File.Signature].push_back(Path);
    }
    for (const auto& [Signature, Group] : BySignature) {
        if (Group.size() < 2) continue;
        std::string Line = "same signature:";
        for (const std::string& Path : Group) Line.append(" ").append(Printable(Path));
        std::printf("%s; the encoder follows %s\n", Line.c_str(), Printable(Group.back()).c_str());
        ++Warnings;
    }
    // Everything else below the directory is not part of the database.
    std::error_code Error;
    for (fs::recursive_directory_iterator It(Options.Database, Error), End; !Error && It != End; It.increment(Error)) {
        std::error_code Ignored;
        // Real directories are passed over because the iterator descends into them. A link to a
        // directory is not descended into by default, so it is treated as an entry of its own.
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored)) continue;
        const std::string Path = It->path().string();
        // The mark is looked for in the whole path, so a directory name that contains it counts
        // for everything below.
        if (Path.find(DatabaseFileMark) != std::string::npos) continue;
        std::printf("%s: skipped: its path has no %s\n", Printable(Path).c_str(), DatabaseFileMark);
        ++Warnings;
    }
    // The file count includes those that could not be loaded.
    std::printf("%lld database files, %lld errors, %lld warnings\n", static_cast<long long>(Paths.size()),
                static_cast<long long>(Errors), static_cast<long long>(Warnings));
    return Errors > 0 ? 1 : 0;
}

}  // namespace zeridez::dbtool
