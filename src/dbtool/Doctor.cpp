// `doctor`: the facts behind "nothing was kept" and "the container decodes
// wrong": which library zeridez loads and whether it makes the reference
// bytes under every setting, which verdict stores zeridez e would use and
// why it would not use the others, which database it reads, and how many
// processors it has.  The library is bound here from where zeridez would
// bind it, which is beside this program too when the two are installed
// together.
//
// The reference vectors and the identity are the codec's
// (ReferenceVectors.h, LibraryIdentity.h): the doctor compresses the same
// vectors that the identity digests, so what it calls the same library is
// what the encoder trusts.  A store is never called this library's while
// any setting makes other bytes than the reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/LibraryIdentity.h"
#include "codec/Lz4Binding.h"
#include "codec/ReferenceVectors.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/Path.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "dbtool/Commands.h"

namespace zeridez::dbtool {

namespace {

// Hex digits of an identity or digest in a line where the whole would be
// noise beside the path.
constexpr size_t ShortDigits = 16;

// What the reference vectors showed.
enum class EReference { Same, Other, Unknown };

// One line per run of a family's vectors with the same outcome: the family
// whole where the library makes every one as recorded, else its runs.  A
// vector alone that differs gives its sizes and CRCs.
EReference ShowReference() {
    std::vector<TReferenceResult> Results;
    try {
        Results = RunReferenceVectors();
    } catch (const std::exception& Error) {
        std::printf("reference    cannot compress: %s\n", Error.what());
        return EReference::Unknown;
    }
    EReference Outcome = EReference::Same;
    const auto Text = [](const TReferenceResult& Result) {
        return Result.Matches() ? "same bytes" : Result.Recorded() ? "OTHER BYTES" : "no record to compare with";
    };
    for (size_t First = 0; First < Results.size();) {
        const TSetting& Setting = Results[First].Vector->Setting;
        size_t Last = First;
        while (Last + 1 < Results.size() && Results[Last + 1].Vector->Setting.Form == Setting.Form &&
               Results[Last + 1].Vector->Setting.Mode == Setting.Mode &&
               std::string(Text(Results[Last + 1])) == Text(Results[First]))
            ++Last;
        const TReferenceResult& Result = Results[First];
        std::string Line = ReferenceName(Setting, Results[Last].Vector->Setting.Parameter) + ": " + Text(Result);
        if (!Result.Matches() && Result.Recorded()) {
            Outcome = EReference::Other;
            if (First == Last) {
                char Detail[96];
                std::snprintf(Detail, sizeof Detail, " (%d bytes, CRC %08x; recorded %d bytes, CRC %08x)", Result.Size,
                              Result.Crc, *Result.Vector->RecordedSize, Result.Vector->RecordedCrc);
                Line += Detail;
            }
        }
        std::printf("reference    %s\n", Line.c_str());
        First = Last + 1;
    }
    return Outcome;
}

// Sub-blocks compressed alone against the linked stream.  Pieces that
// differ cost only time as long as the programs' self-check sees it, since
// they then compress every sub-block chunk as one stream; pieces that differ
// on a reference vector while the self-check passes would make containers of
// other bytes, and fail the doctor.
int CheckPieces() {
    bool SelfCheck = false;
    bool Others = true;
    try {
        TMemoryStream Linked;
        TMemoryStream Piece;
        for (const TReferenceVector& Vector : ReferenceVectors()) {
            if (Vector.Type != ChunkSubBlocks) continue;
            const std::vector<uint8_t> Input = ReferenceVectorInput(Vector);
            const TChunkResult Chunk = CompressSubBlocks(Input.data(), Vector.PlainSize, Linked);
            const bool Matches =
                SubBlockPiecesMatchChunk(Input.data(), Vector.PlainSize, Linked.Memory(), Chunk.PackedSize, Piece);
            std::printf("pieces       %s: %s\n", ReferenceName(Vector.Setting, Vector.Setting.Parameter).c_str(),
                        Matches ? "same bytes as one stream" : "OTHER BYTES than one stream");
            Others = Others && Matches;
        }
        SelfCheck = SubBlockPiecesAgree();
        std::printf("pieces       the programs' self-check: %s\n",
                    SelfCheck ? "same bytes as one stream" : "OTHER BYTES than one stream");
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

// Why zeridez e would not use the store file at Path, as read; empty if it
// would.
std::string WhyNotUsed(const std::string& Database, const std::string& Path, const TVerdictFile& File,
                       const std::optional<TSha256>& Identity) {
    // The reader's own words: damaged, too large, of an unknown version, ...
    if (!File.Fault.empty()) return File.Fault;
    if (Path != VerdictStorePath(Database, File.Identity))
        return "its name is not the identity inside it (" + HexDigits(File.Identity, ShortDigits) + "...)";
    if (!Identity) return "this library has no identity";
    if (File.Identity != *Identity)
        return "another library's (identity " + HexDigits(File.Identity, ShortDigits) +
               "...): a library of other bytes, another file or another zeridez";
    return {};
}

// The loaded library's identity, and which store of verdicts zeridez e uses:
// a store of another identity saves no work, but costs nothing either.
void ShowIdentity(const std::string& Database, EReference Reference) {
    const auto Start = std::chrono::steady_clock::now();
    const std::optional<TSha256> Identity = Lz4Loaded() ? ComputeLibraryIdentity() : std::nullopt;
    const auto Took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    if (Identity)
        std::printf("identity     %s (%.1f ms)\n", HexDigits(*Identity, 2 * Identity->size()).c_str(), Took);
    else
        std::printf("identity     none: zeridez e trusts no stored verdict\n");
    bool Used = false;
    for (const std::string& Path : ListVerdictStores(Database)) {
        const TVerdictFile File = ReadVerdictFile(Path);
        const std::string Why = WhyNotUsed(Database, Path, File, Identity);
        std::string Text;
        if (!Why.empty())
            Text = "not used: " + Why;
        else if (Reference == EReference::Same)
            Text = "this library's: zeridez e uses it";
        else
            Text =
                "of this library's identity, and zeridez e uses it; but this library makes other bytes than the "
                "reference (above), so its containers decode right only with a library of the same bytes";
        if (File.Fault.empty()) Text += " (" + std::to_string(File.Store.Size()) + " entries)";
        Used = Used || Why.empty();
        std::printf("verdicts     %s: %s\n", Printable(Path).c_str(), Text.c_str());
    }
    if (!Used) std::printf("verdicts     none used: zeridez e verifies every chunk\n");
}

}  // namespace

int RunDoctor(const TOptions& Options, const std::string& LibraryPath) {
    int Status = 0;
    const std::string Real = LibraryPath.empty() ? std::string() : RealPath(LibraryPath);
    if (!LibraryPath.empty()) LoadLz4(LibraryPath);
    EReference Reference = EReference::Unknown;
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
        const std::optional<TSha256> File = Lz4FileDigest();
        std::printf("file         %s\n", File ? ("SHA-256 " + HexDigits(*File, 2 * File->size())).c_str()
                                              : "cannot be read, or is no longer the file that was loaded");
        Reference = ShowReference();
        if (Reference != EReference::Same) {
            Status = 1;
            std::printf(
                "note         containers decode to the original only with a library that makes the same "
                "bytes as the one that encoded them\n");
        }
        Status = std::max(Status, CheckPieces());
    }
    ShowIdentity(Options.Database, Reference);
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
