// `list`: each database file with its chunk records counted by type and its
// packed and unpacked bytes summed, and the input it came from where its
// sidecar says, then each verdict store, then the totals.  A file the encoder
// could not load is listed with the reason, and makes the status 1.
#include <cstdio>
#include <map>
#include <string>

#include "codec/Chunk.h"
#include "common/Printable.h"
#include "database/DatabaseReader.h"
#include "dbtool/Commands.h"
#include "dbtool/Origins.h"
#include "dbtool/TypeNames.h"
#include "dbtool/Verdicts.h"

namespace zeridez::dbtool {

namespace {

struct TTotals {
    int64_t Files = 0;
    int64_t Chunks[3] = {0, 0, 0};  // type 1, type 2, any other
    int64_t Packed = 0;
    int64_t Unpacked = 0;

    void Add(const TDatabaseFile& File) {
        ++Files;
        for (const TChunkRecord& Record : File.Records) {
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

}  // namespace

int RunList(const TOptions& Options) {
    TTotals Total;
    int Status = 0;
    for (const std::string& Path : ListOrFail(Options.Database)) {
        const TDatabaseFile File = ReadDatabaseFile(Path);
        if (!File.Problem.empty()) {
            std::printf("%s  error: %s\n", Printable(Path).c_str(), File.Problem.c_str());
            Status = 1;
            continue;
        }
        if (!File.Skipped.empty()) {
            std::printf("%s  skipped: %s\n", Printable(Path).c_str(), File.Skipped.c_str());
            continue;
        }
        TTotals Own;
        Own.Add(File);
        Total.Add(File);
        // A `.zlx` file names its settings; a `.zlm` file's are level 12.
        std::string Settings;
        if (File.Kind == EDatabaseKind::Zlx) {
            std::map<TTypeCode, int64_t> Types;
            for (const TChunkRecord& Record : File.Records) ++Types[Record.ChunkType];
            Settings = "  settings " + TypeCountsText(Types) + ((File.Flags & ZlxRepeat) ? "  repeat" : "");
        }
        const std::string From = OriginsText(ReadOrigins(Path));
        std::printf("%s  %s%s%s\n", Printable(Path).c_str(), Own.Text().c_str(), Settings.c_str(),
                    From.empty() ? "" : ("  from " + Printable(From)).c_str());
    }
    // The total stays the last line, which scripts read.
    for (const TStoreLine& Store : DescribeVerdictStores(Options.Database, IdentityForStores(Options.Database)))
        std::printf("%s: %s\n", Printable(Store.Path).c_str(), Store.Text.c_str());
    std::printf("total: %lld files  %s\n", static_cast<long long>(Total.Files), Total.Text().c_str());
    return Status;
}

}  // namespace zeridez::dbtool
