#include "dbtool/Verdicts.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "codec/LibraryIdentity.h"
#include "common/FileWriting.h"
#include "common/WorkerPool.h"
#include "database/Database.h"
#include "database/DatabaseReader.h"
#include "database/VerdictStore.h"

namespace zeridez::dbtool {

void RecordVerdicts(const std::string& Database, const TSha256& Identity, const uint8_t* Data,
                    const std::vector<TFoundStream>& Streams, int32_t Workers) {
    if (!HoldsVerdictStores(Database)) return;
    std::vector<const TFoundChunk*> Kept;
    for (const TFoundStream& Stream : Streams)
        for (const TFoundChunk& Chunk : Stream.Chunks)
            if (Chunk.Fate == TChunkFate::Kept && VerdictByBytesAlone(Chunk.Type)) Kept.push_back(&Chunk);
    if (Kept.empty()) return;
    TVerdictStore Old = LoadVerdictStore(Database, Identity);
    std::vector<TVerdict> Entries = Old.All();
    const size_t First = Entries.size();
    Entries.resize(First + Kept.size());
    TWorkerPool<int> Pool(std::min<int64_t>(Workers, static_cast<int64_t>(Kept.size())));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, int&) {
        for (;;) {
            const int64_t Index = Counter.Claim();
            if (Index >= static_cast<int64_t>(Kept.size())) return;
            const TFoundChunk& Chunk = *Kept[static_cast<size_t>(Index)];
            Entries[First + static_cast<size_t>(Index)] = {
                Sha256(Data + Chunk.Offset, static_cast<size_t>(Chunk.PackedSize)), Chunk.Type, Chunk.PackedSize,
                Chunk.UnpackedSize, VerdictKept};
        }
    });
    const TVerdictStore Store(std::move(Entries));
    if (Store.Size() == Old.Size()) return;
    const std::string Directory = std::filesystem::path(Database) / VerdictDirectoryName;
    MakeDirectories(Directory);
    WriteFileAtomically(Directory, VerdictStorePath(Database, Identity), EncodeVerdictFile(Identity, Store));
}

std::vector<TStoreLine> DescribeVerdictStores(const std::string& Database) {
    std::vector<TStoreLine> Lines;
    const std::vector<std::string> Paths = ListVerdictStores(Database);
    if (Paths.empty()) return Lines;
    // The records of the database, by what an entry can be matched on
    // without the input.
    std::vector<std::tuple<uint8_t, int32_t, int32_t>> Records;
    for (const std::string& Path : ListDatabaseFiles(Database))
        for (const TChunkRecord& Record : ReadDatabaseFile(Path).Records)
            Records.emplace_back(Record.ChunkType, Record.PackedSize, Record.UnpackedSize);
    for (const std::string& Path : Paths) {
        const TVerdictFile File = ReadVerdictFile(Path);
        if (!File.Fault.empty()) {
            Lines.push_back({Path, "verdicts: ignored: " + File.Fault + "; the encoder verifies every chunk", true});
            continue;
        }
        std::set<std::tuple<uint8_t, int32_t, int32_t>> Shapes;
        for (const TVerdict& Entry : File.Store.All()) Shapes.emplace(Entry.Type, Entry.PackedSize, Entry.UnpackedSize);
        const auto Covered =
            std::count_if(Records.begin(), Records.end(), [&](const auto& Record) { return Shapes.contains(Record); });
        const size_t Bytes = VerdictHeaderSize + File.Store.Size() * VerdictEntrySize + 32;
        Lines.push_back({Path,
                         "verdicts: " + std::to_string(File.Store.Size()) + " entries, " + std::to_string(Bytes) +
                             " bytes, covers " + std::to_string(Covered) + " of " + std::to_string(Records.size()) +
                             " records",
                         false});
    }
    return Lines;
}

}  // namespace zeridez::dbtool
