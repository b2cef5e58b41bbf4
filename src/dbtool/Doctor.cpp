// `doctor`: the facts behind "nothing was kept" and "the container decodes
// wrong": which library zeridez loads and whether it makes the reference
// bytes, which database it reads, and how many processors it has.  The
// library is bound here from where zeridez would bind it, which is beside
// this program too when the two are installed together.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "codec/LibraryIdentity.h"
#include "codec/Lz4Binding.h"
#include "common/Path.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "dbtool/Commands.h"
#include "dbtool/Reference.h"
#include "dbtool/Verdicts.h"

namespace zeridez::dbtool {

namespace {

// Sub-blocks compressed alone against the linked stream.  Pieces that
// differ cost only time as long as the programs' self-check sees it, since
// they then compress every sub-block chunk as one stream; pieces that differ
// on a reference vector while the self-check passes would make containers of
// other bytes, and fail the doctor.
int CheckPieces() {
    bool SelfCheck = false;
    bool Others = true;
    try {
        for (const TPieceResult& Result : RunPieceChecks()) {
            std::printf("pieces       %s: %s\n", Result.Name.c_str(),
                        Result.Matches ? "same bytes as one stream" : "OTHER BYTES than one stream");
            if (Result.SelfCheck)
                SelfCheck = Result.Matches;
            else
                Others = Others && Result.Matches;
        }
    } catch (const std::exception& Error) {
        std::printf("pieces       cannot compress: %s\n", Error.what());
    }
    if (!SelfCheck) {
        std::printf(
            "note         with this library zeridez compresses each sub-block chunk as one stream: slower, the "
            "same containers\n");
        return 0;
    }
    if (Others) return 0;
    std::printf(
        "note         this library passes zeridez's self-check but compresses some sub-blocks alone to other "
        "bytes: its containers may differ from those of other hosts\n");
    return 1;
}

// The loaded library's identity, and which store of verdicts it may use: a
// store of another identity saves no work, but costs nothing either.
void ShowIdentity(const std::string& Database) {
    const auto Start = std::chrono::steady_clock::now();
    const std::optional<TSha256> Identity = Lz4Loaded() ? ComputeLibraryIdentity() : std::nullopt;
    const auto Took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    if (!Identity) {
        std::printf("identity     none: zeridez e trusts no stored verdict\n");
        return;
    }
    std::printf("identity     %s (%.1f ms)\n", HexDigits(*Identity, 2 * Identity->size()).c_str(), Took);
    bool Found = false;
    for (const std::string& Path : ListVerdictStores(Database)) {
        const TStoreUse Use = JudgeStoreUse(ReadVerdictFile(Path), Identity);
        Found = Found || Use.Used;
        std::printf("verdicts     %s: %s\n", Printable(Path).c_str(), Use.Text.c_str());
    }
    if (!Found) std::printf("verdicts     none for this library: zeridez e verifies every chunk\n");
}

}  // namespace

int RunDoctor(const TOptions& Options, const std::string& LibraryPath) {
    int Status = 0;
    const std::string Real = LibraryPath.empty() ? std::string() : RealPath(LibraryPath);
    if (!LibraryPath.empty()) LoadLz4(LibraryPath);
    if (!Lz4Loaded()) {
        std::printf("library      %s: not found; zeridez finds no stream without it\n",
                    LibraryPath.empty() ? "(no place to look)" : Printable(LibraryPath).c_str());
        Status = 1;
    } else {
        std::string Version = "unknown version";
        try {
            Version = std::string("version ") + Lz4VersionString();
        } catch (...) {
        }
        std::printf("library      %s -> %s, %s\n", Printable(LibraryPath).c_str(), Printable(Real).c_str(),
                    Version.c_str());
        try {
            for (const TReferenceResult& Result : RunReferenceVectors()) {
                std::printf("reference    %s: %s\n", Result.Name.c_str(),
                            Result.Matches() ? "same bytes" : "OTHER BYTES");
                if (!Result.Matches()) Status = 1;
            }
        } catch (const std::exception& Error) {
            std::printf("reference    cannot compress: %s\n", Error.what());
            Status = 1;
        }
        if (Status != 0)
            std::printf(
                "note         containers decode to the original only with a library that makes the same "
                "bytes as the one that encoded them\n");
        Status = std::max(Status, CheckPieces());
    }
    ShowIdentity(Options.Database);
    std::error_code Error;
    if (!std::filesystem::is_directory(Options.Database, Error)) {
        std::printf("database     %s: not found; zeridez e keeps nothing without it\n",
                    Printable(Options.Database).c_str());
    } else {
        const std::vector<std::string> Files = ListDatabaseFiles(Options.Database);
        std::printf("database     %s: %zu streams\n", Printable(Options.Database).c_str(), Files.size());
    }
    std::printf("processors   %d\n", ProcessorCount());
    return Status;
}

}  // namespace zeridez::dbtool
