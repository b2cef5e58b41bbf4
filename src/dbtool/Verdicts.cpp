/*
 * Turns the fates of a run's chunks into digest entries in a store file, and matches store files
 * against the database's records for reports. On the writing side the chunks are filtered,
 * digested in parallel, checked against the old store, joined with it or not, and written only if
 * there is something to change. The reporting side takes an identity, such as IdentityForStores
 * returns, and has JudgeStoreUse word the outcome for each file. Nothing is kept in memory between
 * calls; the files on disk carry the state.
 */
#include "dbtool/Verdicts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "codec/LibraryIdentity.h"
#include "common/FileWriting.h"
#include "common/Printable.h"
#include "common/WorkerPool.h"
#include "database/Database.h"
#include "database/DatabaseReader.h"

namespace zeridez::dbtool {

namespace {

// What an entry and a record share without the input: the type and sizes.
using TShape = std::tuple<TTypeCode, int32_t, int32_t>;

// The chunks of Streams whose verdict a store records, with what the run
// found: kept, or decoded and made another way (which refutes any entry for
// them).
struct TJudged {
    // Borrowed from the streams passed to JudgedChunks, which must stay alive and unmoved while
    // this is used.
    const TFoundChunk* Chunk;
    // False stands for the fate Differs, as chunks of other fates are not collected.
    bool Kept;
};

// Chunks with no packed bytes are left out, as are types whose verdict depends on more than the
// packed bytes, since the key built later digests those bytes alone.
std::vector<TJudged> JudgedChunks(const std::vector<TFoundStream>& Streams) {
    std::vector<TJudged> Judged;
    for (const TFoundStream& Stream : Streams)
        for (const TFoundChunk& Chunk : Stream.Chunks)
            if ((Chunk.Fate == TChunkFate::Kept || Chunk.Fate == TChunkFate::Differs) && Chunk.PackedSize > 0 &&
                VerdictByBytesAlone(Chunk.Type))
                Judged.push_back({&Chunk, Chunk.Fate == TChunkFate::Kept});
    return Judged;
}

}  // namespace

void RecordVerdicts(const std::string& Database, const TSha256& Identity, const uint8_t* Data,
                    const std::vector<TFoundStream>& Streams, int32_t Workers) {
    if (!HoldsVerdictStores(Database)) return;
    const std::vector<TJudged> Judged = JudgedChunks(Streams);
    if (Judged.empty()) return;
    const std::string Path = VerdictStorePath(Database, Identity);
    // With an error code, a failed lookup gives false instead of throwing, so such a path is
    // handled as having no store.
    std::error_code Missing;
    const bool Exists = std::filesystem::exists(Path, Missing);
    TVerdictFile Old = Exists ? ReadVerdictFile(Path) : TVerdictFile();
    // Runs parallel to Judged, index by index. It has its full size before the threads start, so
    // each can fill the slot it claimed without a lock.
    std::vector<TVerdict> Keys(Judged.size());
    // No more workers than chunks: 3 chunks with Workers at 8 give a pool of 3.
    TWorkerPool<int> Pool(std::min<int64_t>(Workers, static_cast<int64_t>(Judged.size())));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, int&) {
        for (;;) {
            const int64_t Index = Counter.Claim();
            if (Index >= static_cast<int64_t>(Judged.size())) return;
            const TFoundChunk& Chunk = *Judged[static_cast<size_t>(Index)].Chunk;
            // Chunks that differ get a key marked VerdictKept too. It serves only to look them up
            // in the old store and never reaches Found.
            Keys[static_cast<size_t>(Index)] = {Sha256(Data + Chunk.Offset, static_cast<size_t>(Chunk.PackedSize)),
                                                // A type of one byte: no escaped type is judged by its bytes alone.
                                                static_cast<uint8_t>(Chunk.Type), Chunk.PackedSize, Chunk.UnpackedSize,
                                                VerdictKept};
        }
    });
    // The old store is merged only if it is sound and agrees with every
    // chunk this run compressed.
    int64_t Refuted = 0;
    for (size_t I = 0; I < Judged.size(); ++I) Refuted += !Judged[I].Kept && Old.Store.HasKept(Keys[I]) ? 1 : 0;
    std::vector<TVerdict> Found;
    for (size_t I = 0; I < Judged.size(); ++I)
        if (Judged[I].Kept) Found.push_back(Keys[I]);
    // Nor if the two would make a store too large for the encoder to load:
    // this run's verdicts alone keep the store of use.
    const bool Fits = (VerdictHeaderSize + VerdictTrailerSize + (Old.Store.Size() + Found.size()) * VerdictEntrySize) <=
                      MostVerdictFileSize;
    const bool Merged = Old.Fault.empty() && Refuted == 0 && Fits;
    std::vector<TVerdict> Entries;
    if (Merged) {
        Entries.reserve(Old.Store.Size() + Found.size());
        for (size_t I = 0; I < Old.Store.Size(); ++I) Entries.push_back(Old.Store.At(I));
    }
    Entries.insert(Entries.end(), Found.begin(), Found.end());
    const TVerdictStore Store(std::move(Entries));
    // A merge keeps every old entry, so an equal size means the run added nothing: 5 old and 2
    // repeated ones fold back to 5. This relies on TVerdictStore dropping duplicates.
    if (Merged && Exists && Store.Size() == Old.Store.Size()) return;
    // No empty store is created. One that exists and was not merged is still overwritten, even by
    // an empty one, so that its refuted entries go.
    if (Store.Empty() && !Exists) return;
    // Only the first reason that applies is reported, refutation before damage before size.
    if (Refuted > 0)
        std::fprintf(stderr,
                     "zeridez-db: %s vouched for %lld %s that %s not rebuild with this library; written again from "
                     "this run's verdicts alone\n",
                     Printable(Path).c_str(), static_cast<long long>(Refuted), Refuted == 1 ? "chunk" : "chunks",
                     Refuted == 1 ? "does" : "do");
    else if (Exists && !Old.Fault.empty())
        std::fprintf(stderr, "zeridez-db: %s was not used (%s); written again from this run's verdicts alone\n",
                     Printable(Path).c_str(), Old.Fault.c_str());
    else if (!Fits)
        std::fprintf(stderr,
                     "zeridez-db: %s would pass the %llu bytes the encoder loads; written again from this run's "
                     "verdicts alone\n",
                     Printable(Path).c_str(), static_cast<unsigned long long>(MostVerdictFileSize));
    const std::string Directory = std::filesystem::path(Database) / VerdictDirectoryName;
    MakeDirectories(Directory);
    WriteFileAtomically(Directory, Path, EncodeVerdictFile(Identity, Store));
}

TStoreUse JudgeStoreUse(const TVerdictFile& File, const std::optional<TSha256>& Identity) {
    if (!File.Fault.empty()) return {false, "not used: " + File.Fault};
    // Has to come before the comparison below, which dereferences Identity.
    if (!Identity) return {false, "not used: this library has no identity"};
    if (File.Identity != *Identity)
        return {false, "not used: another library's (identity " + HexDigits(File.Identity, 16) + "...; this one is " +
                           HexDigits(*Identity, 16) + "...)"};
    return {true, "zeridez e uses it (of this library's identity), recompressing a sample of what it vouches for"};
}

std::vector<TStoreLine> DescribeVerdictStores(const std::string& Database, const std::optional<TSha256>& Identity) {
    std::vector<TStoreLine> Lines;
    const std::vector<std::string> Paths = ListVerdictStores(Database);
    // Leaves before the database files are read, which only the coverage figures need.
    if (Paths.empty()) return Lines;
    // The records of the database by shape, each shape once with its count.
    std::vector<TShape> Records;
    for (const std::string& Path : ListDatabaseFiles(Database))
        for (const TChunkRecord& Record : ReadDatabaseFile(Path).Records)
            Records.emplace_back(Record.ChunkType, Record.PackedSize, Record.UnpackedSize);
    // equal_range below needs this order. Equal shapes stay as neighbours, one element per record,
    // so each record is counted by itself.
    std::sort(Records.begin(), Records.end());
    for (const std::string& Path : Paths) {
        const TVerdictFile File = ReadVerdictFile(Path);
        const TStoreUse Use = JudgeStoreUse(File, Identity);
        if (!File.Fault.empty()) {
            Lines.push_back({Path, "verdicts: " + Use.Text + "; the encoder verifies every chunk", true});
            continue;
        }
        // Each entry marks the records of its shape; memory stays the
        // records', however large the store.
        std::vector<bool> Hit(Records.size());
        int64_t Unmatched = 0;
        // With records of shapes A, A, B and entries of shapes A, A, C, the first two flags are
        // set twice and Covered is 2 of 3, while Unmatched is 1. Flags rather than a sum keep
        // entries of one shape from counting a record again.
        for (size_t I = 0; I < File.Store.Size(); ++I) {
            const TVerdict Entry = File.Store.At(I);
            const TShape Shape{Entry.Type, Entry.PackedSize, Entry.UnpackedSize};
            auto [First, Last] = std::equal_range(Records.begin(), Records.end(), Shape);
            if (First == Last) ++Unmatched;
            for (; First != Last; ++First) Hit[static_cast<size_t>(First - Records.begin())] = true;
        }
        const auto Covered = std::count(Hit.begin(), Hit.end(), true);
        const size_t Bytes = VerdictHeaderSize + File.Store.Size() * VerdictEntrySize + VerdictTrailerSize;
        std::string Text = "verdicts: " + std::to_string(File.Store.Size()) + " entries, " + std::to_string(Bytes) +
                           " bytes, covers " + std::to_string(Covered) + " of " + std::to_string(Records.size()) +
                           " records";
        if (Unmatched > 0)
            Text += ", " + std::to_string(Unmatched) + (Unmatched == 1 ? " entry matches" : " entries match") +
                    " no record";
        // A sound store of another library still gets its coverage figures, but is marked as
        // ignored.
        Lines.push_back({Path, Text + "; " + Use.Text, !Use.Used});
    }
    return Lines;
}

std::optional<TSha256> IdentityForStores(const std::string& Database) {
    if (ListVerdictStores(Database).empty()) return {};
    try {
        return ComputeLibraryIdentity();
    } catch (...) {
        // Any failure becomes no identity, so a report still lists the stores, with JudgeStoreUse
        // giving that as the reason.
        return {};
    }
}

}  // namespace zeridez::dbtool
