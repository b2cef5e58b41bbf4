// `check`: file by file, what would stop the encoder (status 1) and what
// would make it use less than the records promise (reported, status 0):
// records it cannot follow, signatures that hide one another (with the inputs
// they came from), and files below the directory that are not part of the
// database (a database file's sidecar and add's lock file are).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "codec/Chunk.h"
#include "codec/Setting.h"
#include "common/Printable.h"
#include "database/Database.h"
#include "database/DatabaseReader.h"
#include "dbtool/Commands.h"
#include "dbtool/Origins.h"
#include "dbtool/TypeNames.h"
#include "dbtool/Verdicts.h"

namespace zeridez::dbtool {

namespace {

namespace fs = std::filesystem;

// What in File's records would make the encoder use less than they say.
std::vector<std::string> RecordWarnings(const TDatabaseFile& File) {
    std::vector<std::string> Warnings;
    if (File.Records.empty()) Warnings.push_back("no chunk records: the encoder never follows this stream");
    int64_t PreviousStart = -1;
    int64_t PreviousEnd = 0;
    for (size_t I = 0; I < File.Records.size(); ++I) {
        const TChunkRecord& Record = File.Records[I];
        const std::string Which = "record " + std::to_string(I) + ": ";
        const int64_t Start = Record.StartOffset;
        const int64_t End = Start + Record.PackedSize;
        if (Record.PackedSize <= 0 || Record.UnpackedSize <= 0)
            Warnings.push_back(Which + "non-positive size (packed " + std::to_string(Record.PackedSize) +
                               ", unpacked " + std::to_string(Record.UnpackedSize) + ")");
        // A `.zlx` record may name any setting; a `.zlm` one only 1 or 2.
        const bool Known = File.Kind == EDatabaseKind::Zlx
                               ? ParseSettingType(Record.ChunkType).has_value()
                               : Record.ChunkType == ChunkSubBlocks || Record.ChunkType == ChunkPlainBlock;
        // A second type byte follows only the escape; TypeNumber shows both.
        if (!Known)
            Warnings.push_back(Which + "unknown chunk type " + TypeNumber(Record.ChunkType) +
                               (Escaped(Record.ChunkType) && Record.ChunkType >> 8 != EscapeType
                                    ? " (a second type byte after a type that takes none)"
                                    : "") +
                               "; the chunk stays packed");
        if (Start < 0)
            Warnings.push_back(Which + "starts before the stream (offset " + std::to_string(Start) + ")");
        else if (Start < PreviousStart)
            Warnings.push_back(Which + "out of order (starts before the record before it); the encoder stops here");
        else if (Start < PreviousEnd)
            Warnings.push_back(Which + "overlaps the record before it; the encoder stops here");
        PreviousStart = Start;
        PreviousEnd = std::max(PreviousEnd, End);
    }
    if (File.Tail > 0)
        Warnings.push_back("a tail of " + std::to_string(File.Tail) + " bytes (less than a record) is ignored");
    return Warnings;
}

}  // namespace

int RunCheck(const TOptions& Options) {
    const std::vector<std::string> Paths = ListOrFail(Options.Database);
    int64_t Errors = 0;
    int64_t Warnings = 0;
    std::map<std::string, std::vector<std::string>> BySignature;
    for (const std::string& Path : Paths) {
        const TDatabaseFile File = ReadDatabaseFile(Path);
        if (!File.Problem.empty()) {
            std::printf("%s: error: %s; the encoder stops on it\n", Printable(Path).c_str(), File.Problem.c_str());
            ++Errors;
            continue;
        }
        if (!File.Skipped.empty()) {
            std::printf("%s: skipped: %s\n", Printable(Path).c_str(), File.Skipped.c_str());
            ++Warnings;
            continue;
        }
        for (const std::string& Warning : RecordWarnings(File)) {
            std::printf("%s: %s\n", Printable(Path).c_str(), Warning.c_str());
            ++Warnings;
        }
        if (!File.Records.empty()) BySignature[File.Signature].push_back(Path);
    }
    for (const auto& [Signature, Group] : BySignature) {
        if (Group.size() < 2) continue;
        std::string Line = "same signature:";
        for (const std::string& Path : Group) {
            Line.append(" ").append(Printable(Path));
            const std::string From = OriginsText(ReadOrigins(Path));
            if (!From.empty()) Line.append(" (from ").append(Printable(From)).append(")");
        }
        std::printf("%s; the encoder follows %s\n", Line.c_str(), Printable(Group.back()).c_str());
        ++Warnings;
    }
    std::set<std::string> Stores;
    for (const TStoreLine& Store : DescribeVerdictStores(Options.Database, IdentityForStores(Options.Database))) {
        std::printf("%s: %s\n", Printable(Store.Path).c_str(), Store.Text.c_str());
        Warnings += Store.Ignored ? 1 : 0;
        Stores.insert(Store.Path);
    }
    // Everything else below the directory is not part of the database.
    std::error_code Error;
    for (fs::recursive_directory_iterator It(Options.Database, Error), End; !Error && It != End; It.increment(Error)) {
        std::error_code Ignored;
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored)) continue;
        const std::string Path = It->path().string();
        if (DatabaseFileKind(Path) || Stores.contains(Path)) continue;
        // add's lock file: there while a run holds it, or after one was killed.
        if (It.depth() == 0 && It->path().filename() == DatabaseLockName) continue;
        const std::string Database = DatabasePathOf(Path);
        if (!Database.empty()) {
            if (fs::exists(Database, Ignored)) continue;
            std::printf("%s: skipped: says where a database file came from, but there is none\n",
                        Printable(Path).c_str());
            ++Warnings;
            continue;
        }
        std::printf("%s: skipped: its path has no %s\n", Printable(Path).c_str(), DatabaseFileMark);
        ++Warnings;
    }
    std::printf("%lld database files, %lld errors, %lld warnings\n", static_cast<long long>(Paths.size()),
                static_cast<long long>(Errors), static_cast<long long>(Warnings));
    return Errors > 0 ? 1 : 0;
}

}  // namespace zeridez::dbtool
