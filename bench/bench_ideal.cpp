// The row pool, the yardstick that encoding and decoding are measured
// against: the level-12 recompressions that both modes do, as independent
// jobs on all processors at once, largest first, with no step or block
// barriers and no I/O.
//
//   bench_ideal INPUT DATABASE_DIR [PROCESSORS] [--single] [--container FILE]
//
// Finds each database stream's signature in INPUT (the streams in database
// order, each after the last chunk of the one before, as the corpora lay them
// out) and takes every chunk its records describe; the chunks that the keep
// rule takes as candidates are the rows the encoder verifies.  Then two timed
// passes on PROCESSORS workers of the project's pool (default: all), each
// handing out its jobs largest plain size first:
//   verify   every row through the keep rule's rebuild check, the call `e`
//            makes (a sub-block chunk given up at its first sub-block that
//            differs); the rows that match are the kept ones;
//   rebuild  every kept row compressed again, as `d` does.
// Then the piece pool, the same two passes over the jobs the programs now
// run: plain blocks whole, and a sub-block chunk of two or more sub-blocks as
// one job per sub-block, each after the 64 KiB before it (when the library
// passes the piece self-check; else whole, as the programs then do); in the
// verify pass a chunk's first piece goes first and alone, as the encoder
// queues it, and the first piece that differs drops the chunk's later ones.
// With --single, the verify pass also runs on one thread.  With --container,
// the rows of that container are counted too, so a run shows whether the pool
// did the work the encoder did.  Prints one key=value line; ideal_s is the
// verify pass (the name older scripts read).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/LargestFirst.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"
#include "common/Process.h"
#include "common/WorkerPool.h"
#include "container/BlockReader.h"
#include "container/Checks.h"
#include "container/Container.h"
#include "database/Database.h"
#include "LoadBeside.h"

using namespace zeridez;

namespace {

struct TJob {
    TSetting Setting;
    size_t PlainOffset;
    int32_t PlainSize;
    size_t PackedOffset;  // in the input
    int32_t PackedSize;
};

struct TCorpus {
    std::string Input;
    std::vector<uint8_t> Plain;
    std::vector<TJob> Jobs;
};

bool Verify(const TCorpus& Corpus, const TJob& Job, TMemoryStream& Buffer) {
    const auto* Packed = reinterpret_cast<const uint8_t*>(Corpus.Input.data()) + Job.PackedOffset;
    return Rebuilds(Job.Setting, {}, Corpus.Plain.data() + Job.PlainOffset, Job.PlainSize, Packed, Job.PackedSize,
                    Buffer);
}

void Rebuild(const TCorpus& Corpus, const TJob& Job, TMemoryStream& Buffer) {
    const uint8_t* Source = Corpus.Plain.data() + Job.PlainOffset;
    if (Job.Setting.Form == ESettingForm::SubBlocks)
        CompressSubBlockChunk(Job.Setting, Source, Job.PlainSize, Buffer);
    else
        CompressBlock(Job.Setting, Source, Job.PlainSize, {}, Buffer);
}

// A job of the piece pool: row Row whole (Piece -1) or one sub-block of it,
// which begins at Start of the row's packed bytes.
struct TPieceJob {
    size_t Row;
    int32_t Piece;
    int32_t Size;
    uint32_t Start;
};

// The piece jobs of the rows Take accepts, largest first (ties in row order).
template <typename TTake>
std::vector<TPieceJob> PieceJobs(const TCorpus& Corpus, bool Pieces, TTake Take) {
    std::vector<TPieceJob> Order;
    for (size_t J = 0; J < Corpus.Jobs.size(); ++J) {
        if (!Take(J)) continue;
        const TJob& Job = Corpus.Jobs[J];
        if (!Pieces || SettingType(Job.Setting) != ChunkSubBlocks || SubBlockCount(Job.PlainSize) < 2) {
            Order.push_back({J, -1, Job.PlainSize, 0});
            continue;
        }
        // A candidate's headers are sound and cut every SubBlockSize bytes.
        const auto* Packed = reinterpret_cast<const uint8_t*>(Corpus.Input.data()) + Job.PackedOffset;
        uint32_t At = 0;
        for (int32_t Piece = 0; Piece < SubBlockCount(Job.PlainSize); ++Piece) {
            Order.push_back({J, Piece, SubBlockPlain(Job.PlainSize, Piece), At});
            At += LoadLittle<uint32_t>(Packed + At);
        }
    }
    std::stable_sort(Order.begin(), Order.end(),
                     [](const TPieceJob& A, const TPieceJob& B) { return A.Size > B.Size; });
    return Order;
}

bool VerifyPiece(const TCorpus& Corpus, const TPieceJob& Piece, TMemoryStream& Buffer) {
    const TJob& Job = Corpus.Jobs[Piece.Row];
    if (Piece.Piece < 0) return Verify(Corpus, Job, Buffer);
    const auto* Packed = reinterpret_cast<const uint8_t*>(Corpus.Input.data()) + Job.PackedOffset;
    return SubBlockPieceMatches(Corpus.Plain.data() + Job.PlainOffset, Job.PlainSize, Piece.Piece, Packed + Piece.Start,
                                Job.PackedSize - int64_t{Piece.Start}, Buffer);
}

void RebuildPiece(const TCorpus& Corpus, const TPieceJob& Piece, TMemoryStream& Buffer) {
    const TJob& Job = Corpus.Jobs[Piece.Row];
    if (Piece.Piece < 0)
        Rebuild(Corpus, Job, Buffer);
    else
        CompressSubBlockPiece(Corpus.Plain.data() + Job.PlainOffset, Job.PlainSize, Piece.Piece, Buffer);
}

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// The verify pass of the piece pool, queued as the encoder queues: a chunk's
// first piece alone and its others once that matched, all largest first; a
// chunk lost (Lost) drops its pieces still queued.
double PieceVerifyPass(TWorkerPool<TMemoryStream>& Pool, const TCorpus& Corpus, const std::vector<TPieceJob>& Order,
                       std::vector<char>& Lost) {
    std::vector<std::vector<TPieceJob>> Later(Corpus.Jobs.size());
    TLargestFirst<TPieceJob> Queue;
    for (const TPieceJob& Job : Order) {
        if (Job.Piece > 0)
            Later[Job.Row].push_back(Job);
        else
            Queue.Push(Job.Size, Job);
    }
    std::mutex Lock;
    std::condition_variable Wake;
    int32_t Running = 0;
    const auto Start = std::chrono::steady_clock::now();
    Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
        std::unique_lock<std::mutex> Guard(Lock);
        for (;;) {
            if (Queue.Empty()) {
                if (Running == 0) break;
                Wake.wait(Guard);
                continue;
            }
            const TPieceJob Job = Queue.Pop();
            if (Lost[Job.Row]) continue;
            ++Running;
            Guard.unlock();
            const bool Same = VerifyPiece(Corpus, Job, Buffer);
            Guard.lock();
            --Running;
            if (!Same) Lost[Job.Row] = 1;
            if (Same && Job.Piece == 0)
                for (const TPieceJob& Next : Later[Job.Row]) Queue.Push(Next.Size, Next);
            Wake.notify_all();
        }
        Wake.notify_all();
    });
    return Seconds(Start);
}

// Indices of Jobs (those that Take accepts), largest plain size first.
template <typename TTake>
std::vector<size_t> LargestFirst(const std::vector<TJob>& Jobs, TTake Take) {
    std::vector<size_t> Order;
    for (size_t I = 0; I < Jobs.size(); ++I)
        if (Take(I)) Order.push_back(I);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](size_t A, size_t B) { return Jobs[A].PlainSize > Jobs[B].PlainSize; });
    return Order;
}

void LoadCorpus(const std::string& InputPath, const std::string& DatabaseDir, TCorpus& Corpus) {
    std::ifstream File(InputPath, std::ios::binary);
    Corpus.Input.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    const TDatabase Database = LoadDatabase(DatabaseDir);
    // Room for every record's plain size up front, so that the plain bytes
    // are not copied again while they grow.
    size_t Claimed = 0;
    for (const TDatabaseStream& Stream : Database)
        for (const TChunkRecord& Chunk : Stream.Chunks) Claimed += static_cast<size_t>(std::max(Chunk.UnpackedSize, 0));
    Corpus.Plain.reserve(std::min(Claimed, Corpus.Input.size() * 8));

    TMemoryStream Decoded;
    TMemoryStream Ahead;
    size_t From = 0;
    for (const TDatabaseStream& Stream : Database) {
        const size_t At =
            Corpus.Input.find(std::string(reinterpret_cast<const char*>(Stream.Signature), SignatureSize), From);
        if (At == std::string::npos) continue;
        const ETypeTable Table = Stream.Kind == EDatabaseKind::Zlx ? ETypeTable::Settings : ETypeTable::Level12;
        // The plain bytes a record reading ahead takes from the next one, as
        // the encoder's scan takes them; 0 where there are none.
        const auto ReadAhead = [&](size_t Next) -> int32_t {
            if (Next >= Stream.Chunks.size()) return 0;
            const TChunkRecord& Record = Stream.Chunks[Next];
            const int64_t Start = static_cast<int64_t>(At) + Record.StartOffset;
            if (Start < 0 || Record.PackedSize <= 0 ||
                Start + Record.PackedSize > static_cast<int64_t>(Corpus.Input.size()))
                return 0;
            const TTakenChunk Taken = TakeChunk(reinterpret_cast<const uint8_t*>(Corpus.Input.data()) + Start,
                                                static_cast<int64_t>(Corpus.Input.size()) - Start, Record.PackedSize,
                                                Record.UnpackedSize, RecordSetting(Record.ChunkType, Table), {}, Ahead);
            return Taken.Verdict == TTakeVerdict::Candidate ? std::min(Taken.UnpackedSize, FixedOutputAhead) : 0;
        };
        for (size_t Index = 0; Index < Stream.Chunks.size(); ++Index) {
            const TChunkRecord& Chunk = Stream.Chunks[Index];
            const int64_t Start = static_cast<int64_t>(At) + Chunk.StartOffset;
            const int32_t PackedSize = Chunk.PackedSize;
            if (Start < 0 || PackedSize <= 0 || Start + PackedSize > static_cast<int64_t>(Corpus.Input.size())) break;
            // Linked blocks are decoded without their dictionary here, and
            // so are mostly not taken.
            const std::optional<TSetting> Setting = RecordSetting(Chunk.ChunkType, Table);
            const TTakenChunk Taken = TakeChunk(reinterpret_cast<const uint8_t*>(Corpus.Input.data()) + Start,
                                                static_cast<int64_t>(Corpus.Input.size()) - Start, PackedSize,
                                                Chunk.UnpackedSize, Setting, {}, Decoded);
            if (Taken.Verdict == TTakeVerdict::NoRow) continue;
            From = static_cast<size_t>(Start + PackedSize);
            if (Taken.Verdict != TTakeVerdict::Candidate) continue;
            const int32_t More = Setting->ReadsAhead() ? ReadAhead(Index + 1) : 0;
            Corpus.Jobs.push_back({*Setting, Corpus.Plain.size(), Taken.UnpackedSize + More, static_cast<size_t>(Start),
                                   Taken.PackedSize});
            Corpus.Plain.insert(Corpus.Plain.end(), Decoded.Memory(), Decoded.Memory() + Taken.UnpackedSize);
            Corpus.Plain.insert(Corpus.Plain.end(), Ahead.Memory(), Ahead.Memory() + More);
        }
    }
}

// The rows of a container and the plain bytes they stand for; -1 rows if
// the container could not be read to its end.
struct TContainerRows {
    int64_t Rows = -1, PlainBytes = 0;
};

// A container file's fields, front to back, as the container layer's block
// reader takes them; a container that ends inside one is cut short.
class TContainerFile {
public:
    explicit TContainerFile(const std::string& Path) : FFile(Path, std::ios::binary) {
        if (!FFile) throw EFOpenError(Path);
    }

    uint8_t ReadUInt8() { return Read<uint8_t>(); }
    int32_t ReadInt32() { return Read<int32_t>(); }
    int64_t ReadInt64() { return Read<int64_t>(); }
    void Skip(int64_t Count) {
        FFile.ignore(Count);
        if (FFile.gcount() != Count) throw EFormatError("container is cut short");
    }

private:
    template <class T>
    T Read() {
        uint8_t Bytes[sizeof(T)];
        if (!FFile.read(reinterpret_cast<char*>(Bytes), sizeof(T))) throw EFormatError("container is cut short");
        return LoadLittle<T>(Bytes);
    }

    std::ifstream FFile;
};

// Walks the container block by block with the container layer's reader, so
// a marked or checked container, and escaped row types, read as the decoder
// reads them; the checks are skipped, not compared.  Raises EZeridez for a
// container that cannot be read to its end.
TContainerRows CountContainerRows(const std::string& Path) {
    TContainerFile File(Path);
    int64_t Rows = 0, PlainBytes = 0;
    bool Marked = false, Checked = false;
    for (bool First = true;; First = false) {
        const int32_t Count = File.ReadInt32();
        if (EndsContainer(Count)) {
            if (Checked) File.Skip(EndRecordSize);
            return {Rows, PlainBytes};
        }
        // A raw block holds one raw record, a stream block one per gap.
        int32_t Records = 1;
        if (Count != RawBlock) {
            const TStreamHead Head = ReadStreamHead(
                File, Count, First, [&Rows](TRowType, int32_t) { ++Rows; }, TAnyType{}, false, Checked, Marked);
            if (Head.Marker) {
                Marked = true;
                Checked = Head.Version == CheckedVersion;
                continue;
            }
            PlainBytes += Head.Total;
            File.Skip(Head.Total);
            Records = Count + 1;
        }
        for (int32_t Record = 0; Record < Records; ++Record) File.Skip(BlockLength(File.ReadInt32()));
        if (Checked) File.Skip(RawCheckSize);
    }
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    std::vector<std::string> Positional;
    bool Single = false;
    std::string ContainerPath;
    for (int I = 1; I < ArgumentCount; ++I) {
        const std::string Argument = Arguments[I];
        if (Argument == "--single")
            Single = true;
        else if (Argument == "--container" && I + 1 < ArgumentCount)
            ContainerPath = Arguments[++I];
        else
            Positional.push_back(Argument);
    }
    if (Positional.size() < 2) {
        std::cerr << "usage: bench_ideal INPUT DATABASE_DIR [PROCESSORS] [--single] [--container FILE]\n";
        return 2;
    }
    if (!LoadLz4Beside("bench_ideal")) return 1;
    const int32_t Processors = Positional.size() > 2 ? std::stoi(Positional[2]) : ProcessorCount();
    TCorpus Corpus;
    LoadCorpus(Positional[0], Positional[1], Corpus);
    const std::vector<TJob>& Jobs = Corpus.Jobs;

    TWorkerPool<TMemoryStream> Pool(Processors);
    // One timed pass over Order on every worker; Job(element, buffer).
    auto TimedPass = [&](const auto& Order, auto Job) {
        TClaimCounter Next;
        const auto Start = std::chrono::steady_clock::now();
        Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
            for (int64_t J; (J = Next.Claim()) < static_cast<int64_t>(Order.size());)
                Job(Order[static_cast<size_t>(J)], Buffer);
        });
        return Seconds(Start);
    };

    std::vector<char> Kept(Jobs.size(), 0);
    const std::vector<size_t> All = LargestFirst(Jobs, [](size_t) { return true; });
    const double VerifySeconds =
        TimedPass(All, [&](size_t J, TMemoryStream& Buffer) { Kept[J] = Verify(Corpus, Jobs[J], Buffer); });
    const std::vector<size_t> KeptOrder = LargestFirst(Jobs, [&](size_t J) { return Kept[J] != 0; });
    const double RebuildSeconds =
        TimedPass(KeptOrder, [&](size_t J, TMemoryStream& Buffer) { Rebuild(Corpus, Jobs[J], Buffer); });

    // The piece pool.  A chunk is kept when none of its pieces differed; a
    // piece of a chunk already lost is dropped when its turn comes.
    const bool Pieces = SubBlockPiecesAgree();
    const std::vector<TPieceJob> PieceOrder = PieceJobs(Corpus, Pieces, [](size_t) { return true; });
    std::vector<char> Lost(Jobs.size(), 0);
    const double PieceVerifySeconds = PieceVerifyPass(Pool, Corpus, PieceOrder, Lost);
    bool PiecesAgree = true;
    for (size_t J = 0; J < Jobs.size(); ++J) PiecesAgree = PiecesAgree && (Kept[J] != 0) == (Lost[J] == 0);
    const std::vector<TPieceJob> KeptPieces = PieceJobs(Corpus, Pieces, [&](size_t J) { return Kept[J] != 0; });
    const double PieceRebuildSeconds = TimedPass(
        KeptPieces, [&](const TPieceJob& Piece, TMemoryStream& Buffer) { RebuildPiece(Corpus, Piece, Buffer); });

    double SingleSeconds = 0;
    if (Single) {
        TMemoryStream Buffer;
        const auto Start = std::chrono::steady_clock::now();
        for (const size_t J : All) Verify(Corpus, Jobs[J], Buffer);
        SingleSeconds = Seconds(Start);
    }
    ReleaseLz4();

    int64_t KeptBytes = 0, Largest = 0;
    for (const size_t J : KeptOrder) KeptBytes += Jobs[J].PlainSize;
    for (const TJob& Job : Jobs) Largest = std::max<int64_t>(Largest, Job.PlainSize);
    std::cout << std::fixed << std::setprecision(3) << "jobs=" << Jobs.size() << " kept=" << KeptOrder.size()
              << " plain_bytes=" << Corpus.Plain.size() << " kept_plain_bytes=" << KeptBytes
              << " largest_job=" << Largest << " processors=" << Processors << " pool_verify_s=" << VerifySeconds
              << " pool_rebuild_s=" << RebuildSeconds << " ideal_s=" << VerifySeconds
              << " pieces=" << (Pieces ? "yes" : "no") << " piece_jobs=" << PieceOrder.size()
              << " piece_verify_s=" << PieceVerifySeconds << " piece_rebuild_s=" << PieceRebuildSeconds
              << " pieces_agree=" << (PiecesAgree ? "yes" : "no");
    if (Single)
        std::cout << " single_s=" << SingleSeconds << " single_over_processors_s=" << SingleSeconds / Processors;
    if (!ContainerPath.empty()) {
        TContainerRows Rows;
        try {
            Rows = CountContainerRows(ContainerPath);
        } catch (const EZeridez& Error) {
            std::cerr << "bench_ideal: " << ContainerPath << ": " << Error.what() << "\n";
        }
        std::cout << " container_rows=" << Rows.Rows << " container_plain_bytes=" << Rows.PlainBytes;
    }
    std::cout << "\n";
    return 0;
}
