// `add`: the streams of each file, the chunks the encoder will keep, and one
// database file per stream with such a chunk.
//
// A file is mapped, not read, so gigabytes cost address space rather than
// memory; the finder walks it on this thread, the verification runs on all
// processors (each worker holding one chunk's plain bytes and its
// recompression: at most 2 x (8 MiB + its bound) per worker for frames,
// more only for sub-block runs, which are as large as the file makes them).
// Files are written only after every chunk of the file is decided, each
// atomically, so a failure leaves each database file either whole or absent.
// Each is named after its bytes and compared first with the streams of the
// same signature already in the database (SharedStarts.h); a sidecar says
// which input and offset it came from.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "common/Errors.h"
#include "common/Path.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "database/Database.h"
#include "dbtool/Commands.h"
#include "dbtool/DatabaseWriter.h"
#include "dbtool/Finder.h"
#include "dbtool/MappedFile.h"
#include "dbtool/Reproduce.h"
#include "dbtool/SharedStarts.h"

namespace zeridez::dbtool {

namespace {

// Files this large get a progress line on a terminal.
constexpr int64_t ProgressFrom = 64 << 20;

constexpr size_t FateCount = static_cast<size_t>(TChunkFate::StepFull) + 1;

const char* FateText(TChunkFate Fate) {
    switch (Fate) {
        case TChunkFate::Pending:
            return "undecided";
        case TChunkFate::Kept:
            return "kept";
        case TChunkFate::Stored:
            return "stored";
        case TChunkFate::Linked:
            return "linked";
        case TChunkFate::Differs:
            return "made another way";
        case TChunkFate::Undecodable:
            return "not decodable";
        case TChunkFate::Dictionary:
            return "dictionary";
        case TChunkFate::TooClose:
            return "too close to the end";
        case TChunkFate::Repeated:
            return "repeated signature";
        case TChunkFate::OutOfReach:
            return "too far from the stream start";
        case TChunkFate::TooLarge:
            return "past the encoder's window";
        case TChunkFate::StepFull:
            return "past the encoder's step limit";
    }
    return "";
}

const char* KindText(TStreamKind Kind) {
    switch (Kind) {
        case TStreamKind::Frame:
            return "frame";
        case TStreamKind::LegacyFrame:
            return "legacy frame";
        case TStreamKind::SubBlockRun:
            return "sub-block run";
    }
    return "";
}

using TFateCounts = std::array<int64_t, FateCount>;

std::string FateSummary(const TFateCounts& Counts) {
    std::string Text;
    for (size_t Fate = 0; Fate < FateCount; ++Fate) {
        if (Fate == static_cast<size_t>(TChunkFate::Kept) || Counts[Fate] == 0) continue;
        Text +=
            (Text.empty() ? "" : ", ") + std::to_string(Counts[Fate]) + " " + FateText(static_cast<TChunkFate>(Fate));
    }
    return Text;
}

// Fates that depend on where the stream sits, set before any chunk is
// decoded so that no work is spent on chunks that cannot get a record.
// Returns, per stream, how many streams of the file begin with its
// signature: a stream found more than once is where a file kind that the
// encoder may use at every match would serve; until then only the first is
// written, the others are "repeated signature".
std::vector<int64_t> MarkUnreachable(const TMappedFile& File, std::vector<TFoundStream>& Streams) {
    std::map<std::string_view, int64_t> Signatures;
    std::vector<std::string_view> Own(Streams.size());
    for (size_t I = 0; I < Streams.size(); ++I) {
        TFoundStream& Stream = Streams[I];
        TChunkFate StreamFate = TChunkFate::Pending;
        // The encoder needs the whole signature in its input.
        if (Stream.Start + SignatureSize > File.Size) {
            StreamFate = TChunkFate::TooClose;
        } else {
            // The encoder meets the first place a signature occurs, and follows
            // one stream per signature.
            const std::string_view Signature(reinterpret_cast<const char*>(File.Data + Stream.Start), SignatureSize);
            Own[I] = Signature;
            if (Signatures[Signature]++ > 0) StreamFate = TChunkFate::Repeated;
        }
        for (TFoundChunk& Chunk : Stream.Chunks) {
            if (Chunk.Fate != TChunkFate::Pending) continue;
            if (StreamFate != TChunkFate::Pending)
                Chunk.Fate = StreamFate;
            else if (Chunk.Offset - Stream.Start > INT32_MAX)
                Chunk.Fate = TChunkFate::OutOfReach;
            // The encoder's step must hold the whole chunk: one no larger
            // than a step always fits, a larger one only where it lies.
            else if (!StepPlaceOf(Chunk.Offset).Holds(Chunk.PackedSize))
                Chunk.Fate = TChunkFate::TooLarge;
        }
    }
    std::vector<int64_t> Occurrences(Streams.size(), 1);
    for (size_t I = 0; I < Streams.size(); ++I)
        if (!Own[I].empty()) Occurrences[I] = Signatures[Own[I]];
    return Occurrences;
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

int AddFile(const TOptions& Options, TDatabaseIndex& Database, const std::string& Path) {
    TMappedFile File(Path);
    const bool ShowProgress = File.Size >= ProgressFrom && ::isatty(STDERR_FILENO);
    TProgress Progress;
    if (ShowProgress)
        Progress = [&](int64_t Done) {
            std::fprintf(stderr, "\r%s: searching %3d %%", Printable(Path).c_str(),
                         static_cast<int>(100 * Done / File.Size));
            std::fflush(stderr);
        };
    std::vector<TFoundStream> Streams = FindStreams(File.Data, File.Size, Progress);
    const std::vector<int64_t> Occurrences = MarkUnreachable(File, Streams);
    if (ShowProgress) std::fprintf(stderr, "\r%s: verifying the chunks\x1b[K", Printable(Path).c_str());
    DecideChunks(File.Data, Streams, ProcessorCount());
    LimitStepScratch(Streams, Options.All);
    if (ShowProgress) std::fprintf(stderr, "\r\x1b[K");

    std::array<int64_t, 3> Kinds{};
    TFateCounts Fates{};
    int64_t Chunks = 0;
    int64_t Written = 0;
    int64_t CutShort = 0;
    std::vector<std::string> Lines;
    std::vector<std::string> Notes;
    for (size_t Index = 0; Index < Streams.size(); ++Index) {
        const TFoundStream& Stream = Streams[Index];
        ++Kinds[static_cast<size_t>(Stream.Kind)];
        CutShort += Stream.CutShort ? 1 : 0;
        TFateCounts Own{};
        std::vector<TChunkRecord> Records;
        for (const TFoundChunk& Chunk : Stream.Chunks) {
            ++Own[static_cast<size_t>(Chunk.Fate)];
            ++Fates[static_cast<size_t>(Chunk.Fate)];
            if (!GetsRecord(Chunk, Options.All) || Chunk.Offset - Stream.Start > INT32_MAX) continue;
            Records.push_back(
                {static_cast<int32_t>(Chunk.Offset - Stream.Start), Chunk.UnpackedSize, Chunk.PackedSize, Chunk.Type});
        }
        Chunks += static_cast<int64_t>(Stream.Chunks.size());
        std::string Target = "no database file";
        // A stream too close to the end has no whole signature to write.
        if (!Records.empty() && Stream.Start + SignatureSize <= File.Size) {
            const TPlacement Placed = Database.Place(
                {File.Data, File.Size, Stream.Start, std::move(Records), {OriginOf(Path, File, Stream.Start)}});
            Written += Placed.Written;
            if (!Placed.Target.empty()) Target = Placed.Target;
            for (const std::string& Note : Placed.Notes) Notes.push_back("  " + Note);
        }
        if (Options.Verbose) {
            char Head[64];
            std::snprintf(Head, sizeof Head, "  0x%llx: ", static_cast<unsigned long long>(Stream.Start));
            std::string Line = Head + std::string(KindText(Stream.Kind)) + (Stream.CutShort ? " (cut short)" : "") +
                               ", " + std::to_string(Stream.Chunks.size()) + " chunks, " +
                               std::to_string(Own[static_cast<size_t>(TChunkFate::Kept)]) + " kept";
            const std::string Others = FateSummary(Own);
            if (!Others.empty()) Line += " (" + Others + ")";
            if (Occurrences[Index] > 1) Line += ", its signature " + std::to_string(Occurrences[Index]) + " times";
            Lines.push_back(Line + " -> " + Target);
        }
    }
    const int64_t StreamCount = static_cast<int64_t>(Streams.size());
    std::string Report =
        Printable(Path) + ": " + std::to_string(StreamCount) + (StreamCount == 1 ? " stream" : " streams") +
        " (frames " + std::to_string(Kinds[0]) + ", legacy frames " + std::to_string(Kinds[1]) + ", sub-block runs " +
        std::to_string(Kinds[2]) + (CutShort > 0 ? "; " + std::to_string(CutShort) + " cut short" : "") + "), " +
        std::to_string(Chunks) + " chunks, " + std::to_string(Fates[static_cast<size_t>(TChunkFate::Kept)]) + " kept";
    const std::string Others = FateSummary(Fates);
    if (!Others.empty()) Report += "; not kept: " + Others;
    Report += "; " + std::to_string(Written) + " database " + (Written == 1 ? "file" : "files");
    std::fprintf(stderr, "%s\n", Report.c_str());
    for (const std::string& Line : Lines) std::fprintf(stderr, "%s\n", Printable(Line).c_str());
    for (const std::string& Note : Notes) std::fprintf(stderr, "%s\n", Printable(Note).c_str());
    Database.ForgetSources();
    return 0;
}

}  // namespace

// Like cp and gzip: a file that fails is reported and the others are still
// done; the status says that something failed.
int RunAdd(const TOptions& Options) {
    MakeDirectories(Options.Database);
    TDatabaseIndex Database(Options.Database);
    int Status = 0;
    for (const std::string& Path : Options.Files) {
        try {
            AddFile(Options, Database, Path);
        } catch (const EZeridez& Error) {
            std::fprintf(stderr, "zeridez-db: %s\n", Printable(Error.what()).c_str());
            Status = 1;
        }
    }
    return Status;
}

}  // namespace zeridez::dbtool
