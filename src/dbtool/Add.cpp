// `add`: the streams of each file, the chunks the encoder will keep, and one
// database file per stream with such a chunk.
//
// A file is mapped, not read, so gigabytes cost address space rather than
// memory; the format readers walk it on this thread, the verification runs on all
// processors (each worker holding one chunk's plain bytes and its
// recompression: at most 2 x (8 MiB + its bound) per worker for frames,
// more only for sub-block runs, which are as large as the file makes them).
// Files are written only after every chunk of the file is decided, each
// atomically, so a failure leaves each database file either whole or absent;
// the run holds the database's lock throughout (DatabaseLock.h).
// Each is named after its bytes and compared first with the streams of the
// same signature already in the database (DatabaseIndex.h); a sidecar says
// which input and offset it came from.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/LibraryIdentity.h"
#include "codec/Setting.h"
#include "common/Errors.h"
#include "common/FileWriting.h"
#include "common/MappedFile.h"
#include "common/Path.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "database/Database.h"
#include "database/DatabaseLock.h"
#include "dbtool/Commands.h"
#include "dbtool/DatabaseIndex.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "dbtool/StreamCuts.h"
#include "dbtool/Verdicts.h"
#include "formats/FateCounts.h"
#include "formats/Formats.h"

namespace zeridez::dbtool {

namespace {

// Files this large get a progress line on a terminal.
constexpr int64_t ProgressFrom = 64 << 20;

// Fates that depend on where the stream sits, set before any chunk is
// decoded so that no work is spent on chunks that cannot get a record.
// Returns how many streams of the file begin with each signature.  Only the
// first of them is decided and written; the others are "repeated signature",
// except that one whose bytes are all the first one's is a copy of it
// (CopyOf: the first one's start), which the encoder keeps as well once the
// first is written to be used at every place it occurs.
using TSignatureCounts = std::map<std::string_view, int64_t>;
TSignatureCounts MarkUnreachable(const TMappedFile& File, std::vector<TFoundStream>& Streams) {
    TSignatureCounts Signatures;
    std::map<std::string_view, const TFoundStream*> Firsts;
    for (TFoundStream& Stream : Streams) {
        TChunkFate StreamFate = TChunkFate::Pending;
        // The encoder needs the whole signature in its input.
        if (Stream.Start + SignatureSize > File.Size) {
            StreamFate = TChunkFate::TooClose;
        } else {
            // The encoder meets the first place a signature occurs, and follows
            // one stream per signature.
            const std::string_view Signature(reinterpret_cast<const char*>(File.Data + Stream.Start), SignatureSize);
            if (Signatures[Signature]++ > 0) {
                StreamFate = TChunkFate::Repeated;
                const TFoundStream& First = *Firsts[Signature];
                if (Stream.End - Stream.Start == First.End - First.Start &&
                    Stream.Chunks.size() == First.Chunks.size() &&
                    std::memcmp(File.Data + Stream.Start, File.Data + First.Start,
                                static_cast<size_t>(Stream.End - Stream.Start)) == 0)
                    Stream.CopyOf = First.Start;
            } else {
                Firsts[Signature] = &Stream;
            }
        }
        for (TFoundChunk& Chunk : Stream.Chunks) {
            if (Chunk.Fate != TChunkFate::Pending) continue;
            if (StreamFate != TChunkFate::Pending) Chunk.Fate = StreamFate;
            // The encoder's step must hold the whole chunk: one no larger
            // than a step always fits, a larger one only where it lies.
            else if (!StepPlaceOf(Chunk.Offset).Holds(Chunk.PackedSize))
                Chunk.Fate = TChunkFate::TooLarge;
        }
    }
    return Signatures;
}

// Where the stream at Offset of File came from, for its sidecar: the file's
// absolute path, so that a later add can find it from anywhere.
TOrigin OriginOf(const std::string& Path, const TMappedFile& File, int64_t Offset) {
    std::string Absolute = RealPath(Path);
    if (Absolute.empty()) {
        std::error_code Error;
        Absolute = std::filesystem::absolute(Path, Error).lexically_normal().string();
    }
    return {Absolute, Offset, File.Size, File.Modified};
}

int AddFile(const TOptions& Options, TDatabaseIndex& Database, const std::optional<TSha256>& Identity,
            const std::string& Path) {
    TMappedFile File(Path);
    const bool ShowProgress = File.Size >= ProgressFrom && ::isatty(STDERR_FILENO);
    TProgress Progress;
    if (ShowProgress)
        Progress = [&](int64_t Done) {
            std::fprintf(stderr, "\r%s: searching %3d %%", Printable(Path).c_str(),
                         static_cast<int>(100 * Done / File.Size));
            std::fflush(stderr);
        };
    TFileStreams Found = FindFileStreams(File.Data, File.Size, Progress, Options.RawBlocks);
    std::vector<TFoundStream>& Streams = Found.Streams;
    const TSignatureCounts Repeats = MarkUnreachable(File, Streams);
    if (ShowProgress) std::fprintf(stderr, "\r%s: verifying the chunks\x1b[K", Printable(Path).c_str());
    DecideChunks(File.Data, Streams, ProcessorCount());
    BreakLinks(Streams, Options.All);
    // Cut before the scratch limit, as the chunks a cut leaves out of reach
    // take no room in the encoder's step.
    CutLongStreams(File.Data, File.Size, Streams,
                   [&](const TFoundChunk& Chunk) { return GetsRecord(Chunk, Options.All); });
    LimitStepScratch(Streams, Options.All);
    // Last, once no other fate changes: a linked chunk needs the one before
    // it, one reading ahead the one after it.
    BreakLinks(Streams, Options.All);
    // Streams with copies later in the file, by their start.
    std::map<int64_t, int64_t> Copies;
    for (const TFoundStream& Stream : Streams)
        if (Stream.CopyOf >= 0) ++Copies[Stream.CopyOf];
    if (ShowProgress) std::fprintf(stderr, "\r\x1b[K");

    std::map<const TFormat*, int64_t> Kinds;
    TFateCounts Fates{};
    int64_t Chunks = 0;
    int64_t Written = 0;
    int64_t CutShort = 0;
    int64_t GivenWay = 0;
    int64_t Merged = 0;
    std::vector<std::string> Lines;
    std::vector<std::string> Notes;
    int64_t StreamCount = 0;
    int64_t Repeating = 0;
    // What each written stream kept, for its copies: all its pieces.
    std::map<int64_t, TFateCounts> WrittenFates;
    // The start of the stream whose piece this is (its own start, unless it
    // is a piece after the first, which follow their first in Streams).
    int64_t WholeStart = -1;
    for (const TFoundStream& Stream : Streams) {
        if (!Stream.Continued) WholeStart = Stream.Start;
        if (!Stream.Continued) {
            ++Kinds[Stream.Kind];
            ++StreamCount;
            CutShort += Stream.CutShort ? 1 : 0;
        }
        TFateCounts Own{};
        std::vector<TChunkRecord> Records;
        const auto Original = Stream.CopyOf >= 0 ? WrittenFates.find(Stream.CopyOf) : WrittenFates.end();
        if (Original != WrittenFates.end()) {
            // Met again wherever it occurs: kept as its first place is.
            for (size_t Fate = 0; Fate < FateCount; ++Fate) Fates[Fate] += Original->second[Fate];
            Chunks += static_cast<int64_t>(Stream.Chunks.size());
            if (Options.Verbose) {
                char Head[64];
                std::snprintf(Head, sizeof Head, "  0x%llx: ", static_cast<unsigned long long>(Stream.Start));
                std::snprintf(Head + std::strlen(Head), sizeof Head - std::strlen(Head),
                              "a copy of the stream at 0x%llx", static_cast<unsigned long long>(Stream.CopyOf));
                Lines.push_back(Head);
            }
            continue;
        }
        for (const TFoundChunk& Chunk : Stream.Chunks) {
            ++Own[static_cast<size_t>(Chunk.Fate)];
            ++Fates[static_cast<size_t>(Chunk.Fate)];
            if (!GetsRecord(Chunk, Options.All) || Chunk.Offset - Stream.Start > INT32_MAX) continue;
            Records.push_back(
                {static_cast<int32_t>(Chunk.Offset - Stream.Start), Chunk.UnpackedSize, Chunk.PackedSize, Chunk.Type});
        }
        Chunks += static_cast<int64_t>(Stream.Chunks.size());
        std::string Target = "no database file";
        // Every piece of a stream with copies is met again in each copy.
        const bool Repeat = Options.Repeat || Copies.contains(WholeStart);
        // A stream too close to the end has no whole signature to write.
        if (!Records.empty() && Stream.Start + SignatureSize <= File.Size) {
            if (Copies.contains(WholeStart)) {
                for (size_t Fate = 0; Fate < FateCount; ++Fate) WrittenFates[WholeStart][Fate] += Own[Fate];
                if (!Stream.Continued) Repeating += Copies[WholeStart];
            }
            const TPlacement Placed = Database.Place({File.Data,
                                                      File.Size,
                                                      Stream.Start,
                                                      std::move(Records),
                                                      {OriginOf(Path, File, Stream.Start)},
                                                      Repeat ? ZlxRepeat : 0});
            Written += Placed.Written;
            GivenWay += Placed.Lost;
            Merged += Placed.Merged;
            if (!Placed.Target.empty()) Target = Placed.Target;
            for (const std::string& Note : Placed.Notes) Notes.push_back("  " + Note);
        }
        if (Options.Verbose) {
            char Head[64];
            std::snprintf(Head, sizeof Head, "  0x%llx: ", static_cast<unsigned long long>(Stream.Start));
            std::string Line = Head + std::string(Stream.Kind->Name) + (Stream.Continued ? " continued" : "") +
                               (Stream.CutShort ? " (cut short)" : "") + ", " + std::to_string(Stream.Chunks.size()) +
                               " chunks, " + std::to_string(Own[static_cast<size_t>(TChunkFate::Kept)]) + " kept";
            const std::string Others = FateSummary(Own);
            if (!Others.empty()) Line += " (" + Others + ")";
            if (Stream.Setting) Line += ", " + SettingName(*Stream.Setting);
            // A linked fast frame's later blocks, replayed after its first.
            const auto Replayed =
                std::find_if(Stream.Chunks.begin(), Stream.Chunks.end(), [](const TFoundChunk& Chunk) {
                    const std::optional<TSetting> Setting = ParseSettingType(Chunk.Type);
                    return Chunk.Fate == TChunkFate::Kept && Setting && Setting->Replayed();
                });
            if (Replayed != Stream.Chunks.end()) Line += ", then " + SettingName(*ParseSettingType(Replayed->Type));
            if (Repeat) Line += ", used at every place it occurs";
            const auto Count = Stream.Start + SignatureSize <= File.Size
                                   ? Repeats.find(std::string_view(
                                         reinterpret_cast<const char*>(File.Data + Stream.Start), SignatureSize))
                                   : Repeats.end();
            if (!Stream.Continued && Count != Repeats.end() && Count->second > 1)
                Line += ", its signature " + std::to_string(Count->second) + " times";
            Lines.push_back(Line + " -> " + Target);
        }
    }
    std::string Counted;
    for (const TFormat* Format : AllFormats())
        if (Kinds[Format] > 0 || Format->AlwaysCounted)
            Counted +=
                (Counted.empty() ? "" : ", ") + std::string(Format->Plural) + " " + std::to_string(Kinds[Format]);
    std::string Report =
        Printable(Path) + ": " + std::to_string(StreamCount) + (StreamCount == 1 ? " stream" : " streams") + " (" +
        Counted + (CutShort > 0 ? "; " + std::to_string(CutShort) + " cut short" : std::string()) + "), " +
        std::to_string(Chunks) + " chunks, " + std::to_string(Fates[static_cast<size_t>(TChunkFate::Kept)]) + " kept";
    const std::string Others = FateSummary(Fates);
    if (!Others.empty()) Report += "; not kept: " + Others;
    if (Repeating > 0)
        Report +=
            "; " + std::to_string(Repeating) + (Repeating == 1 ? " copy" : " copies") + " of a stream, kept with it";
    if (GivenWay > 0)
        Report += "; " + std::to_string(GivenWay) + (GivenWay == 1 ? " chunk" : " chunks") +
                  " left to a stream of the same signature";
    if (Merged > 0)
        Report += "; " + std::to_string(Merged) + (Merged == 1 ? " chunk" : " chunks") +
                  " merged with a stream of the same signature";
    Report += "; " + std::to_string(Written) + " database " + (Written == 1 ? "file" : "files");
    std::fprintf(stderr, "%s\n", Report.c_str());
    std::vector<std::string> FormatLines;
    for (const auto& Reader : Found.Readers)
        Reader->Describe({Path, Streams, Found.Held, Options.Verbose}, FormatLines);
    for (const std::string& Line : FormatLines) std::fprintf(stderr, "%s\n", Line.c_str());
    for (const std::string& Line : Lines) std::fprintf(stderr, "%s\n", Printable(Line).c_str());
    for (const std::string& Note : Notes) std::fprintf(stderr, "%s\n", Printable(Note).c_str());
    // After the database files, so that a failure to write them leaves no
    // store behind either.
    if (Identity) RecordVerdicts(Options.Database, *Identity, File.Data, Streams, ProcessorCount());
    Database.ForgetSources();
    return 0;
}

}  // namespace

// Like cp and gzip: a file that fails is reported and the others are still
// done; the status says that something failed.
int RunAdd(const TOptions& Options) {
    MakeDirectories(Options.Database);
    // Held to the end of the run, verdict store included; the database is
    // read only once it is held.
    const TDatabaseLock Lock(Options.Database, [&] {
        std::fprintf(stderr, "zeridez-db: waiting for another zeridez-db add on %s\n",
                     Printable(Options.Database).c_str());
    });
    TDatabaseIndex Database(Options.Database);
    // Once for the run: every file's verdicts are the same library's.
    const std::optional<TSha256> Identity = ComputeLibraryIdentity();
    int Status = 0;
    for (const std::string& Path : Options.Files) {
        try {
            AddFile(Options, Database, Identity, Path);
        } catch (const EZeridez& Error) {
            std::fprintf(stderr, "zeridez-db: %s\n", Printable(Error.what()).c_str());
            Status = 1;
        }
    }
    return Status;
}

}  // namespace zeridez::dbtool
