// Recompression at level 12 on all processors against one thread.
//
//   bench_recompress [-c KIB[,KIB...]] [-r ROWS_PER_PROCESSOR] [-p PROCESSORS] [DIR_OR_FILE...]
//
// Rows are chunks cut from real files of this machine: binaries (/usr/bin)
// and text (/usr/share/doc, compressed files left out), alternating, so that
// the cheap and the dear rows are spread over the pass.  For each chunk size
// (default 1024 and 2048 KiB, 2 rows per processor and at least 16 rows, which
// keeps the run under a minute) and each chunk format (sub-block chunks through
// CompressSubBlocks, plain blocks through CompressPlainBlock) the same rows
// are recompressed once on the main thread and twice by the pool, one TTask
// per processor with its own buffer, rows claimed with an atomic counter, as
// the verification and the decoder do it.  The pool's chunks must equal the
// single thread's (size and CRC per row).
//
// Level 12 spends up to ten times longer on some MiB of a binary than on
// others, and a single dear row can outlast a whole pass's share of one
// processor.  So the pool runs the rows once in input order, as the program
// claims them, and once dearest first (by the single thread's time per row),
// which leaves the pool's own cost; and "bound" is the best speed-up any order
// allows: one thread's time over the larger of its share per processor and
// the dearest row.  "ceiling" is what the machine itself gives per processor:
// a few middling rows' time on one thread over their time when every
// processor compresses them at once (shared caches, memory and clock, and on
// a virtual machine its host, make a loaded core slower than a lone one).
//
// Prints a table, then one line of key=value figures; the goal is a speed-up
// of at least 0.9 x processors for chunks of 1 MiB and more, reported, not
// enforced.  The exit status is 1 only if the pool wrote other chunks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "common/WorkerPool.h"

using namespace zeridez;
namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;

struct TOptions {
    std::vector<int64_t> ChunkKiB{1024, 2048};
    int32_t RowsPerProcessor = 2;
    int32_t Processors = 0;
    std::vector<std::string> BinaryRoots{"/usr/bin"};
    std::vector<std::string> TextRoots{"/usr/share/doc"};
};

// Regular files below Root, in name order, directories depth first.
void ListFiles(const fs::path& Root, std::vector<fs::path>& Files) {
    std::error_code Error;
    if (fs::is_regular_file(fs::symlink_status(Root, Error))) {
        Files.push_back(Root);
        return;
    }
    std::vector<fs::path> Entries;
    for (fs::directory_iterator It(Root, fs::directory_options::skip_permission_denied, Error), End;
         !Error && It != End; It.increment(Error))
        Entries.push_back(It->path());
    std::sort(Entries.begin(), Entries.end());
    for (const fs::path& Entry : Entries) {
        const fs::file_status Status = fs::symlink_status(Entry, Error);
        if (fs::is_directory(Status))
            ListFiles(Entry, Files);
        else if (fs::is_regular_file(Status))
            Files.push_back(Entry);
    }
}

bool IsCompressed(const fs::path& File) {
    static const char* const Suffixes[] = {".gz", ".xz", ".bz2", ".zst", ".lz4", ".zip", ".png", ".jpg"};
    const std::string Extension = File.extension().string();
    return std::any_of(std::begin(Suffixes), std::end(Suffixes), [&](const char* S) { return Extension == S; });
}

// At least Wanted bytes from the files below Roots, in order; the files are
// read again from the first if they hold less.
TBytes Gather(const std::vector<std::string>& Roots, size_t Wanted, size_t& FileCount) {
    std::vector<fs::path> Files;
    for (const std::string& Root : Roots) ListFiles(Root, Files);
    Files.erase(std::remove_if(Files.begin(), Files.end(), IsCompressed), Files.end());
    TBytes Bytes;
    FileCount = 0;
    while (Bytes.size() < Wanted) {
        const size_t Before = Bytes.size();
        for (const fs::path& File : Files) {
            if (Bytes.size() >= Wanted) break;
            std::ifstream In(File, std::ios::binary);
            const TBytes Content((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
            if (Content.empty()) continue;
            Bytes.insert(Bytes.end(), Content.begin(), Content.end());
            ++FileCount;
        }
        if (Bytes.size() == Before) break;  // nothing readable at all
    }
    return Bytes;
}

struct TRow {
    const uint8_t* Source;
    int32_t Size;
};

struct TOutcome {
    int32_t Packed = 0;
    uint32_t Crc = 0;
    bool operator==(const TOutcome&) const = default;
};

TOutcome Recompress(bool SubBlocks, const TRow& Row, TMemoryStream& Buffer) {
    if (SubBlocks) {
        const TChunkResult Result = CompressSubBlocks(Row.Source, Row.Size, Buffer);
        return {Result.PackedSize, ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Result.PackedSize))};
    }
    const int32_t Packed = CompressPlainBlock(Row.Source, Row.Size, Buffer);
    return {Packed, ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Packed))};
}

double SecondsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The pool of one mode, as the modes use it.
struct TPool {
    explicit TPool(int32_t Processors) : Workers(Processors) {}

    // Outcomes[Order[I]] is the outcome of Rows[Order[I]], the I-th row claimed.
    void Pass(bool SubBlocks, const std::vector<TRow>& Rows, const std::vector<size_t>& Order,
              std::vector<TOutcome>& Outcomes) {
        TClaimCounter RowCounter;
        Workers.RunPass([&](int32_t, TMemoryStream& Buffer) {
            for (int64_t Claim; (Claim = RowCounter.Claim()) < static_cast<int64_t>(Rows.size());) {
                const size_t Row = Order[static_cast<size_t>(Claim)];
                Outcomes[Row] = Recompress(SubBlocks, Rows[Row], Buffer);
            }
        });
    }

    // Every worker compresses the same rows, each once.
    void Everyone(bool SubBlocks, const std::vector<TRow>& Rows) {
        Workers.RunPass([&](int32_t, TMemoryStream& Buffer) {
            for (const TRow& Row : Rows) Recompress(SubBlocks, Row, Buffer);
        });
    }

    TWorkerPool<TMemoryStream> Workers;
};

std::vector<int64_t> ParseList(const std::string& Text) {
    std::vector<int64_t> Values;
    std::stringstream In(Text);
    for (std::string Item; std::getline(In, Item, ',');) Values.push_back(std::stoll(Item));
    return Values;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: bench_recompress [-c KIB[,KIB...]] [-r ROWS_PER_PROCESSOR] [-p PROCESSORS] "
                 "[DIR_OR_FILE...]\n");
    std::exit(2);
}

TOptions ParseOptions(int ArgumentCount, char** Arguments) {
    TOptions Options;
    std::vector<std::string> Roots;
    for (int I = 1; I < ArgumentCount; ++I) {
        const std::string Argument = Arguments[I];
        const bool HasValue = I + 1 < ArgumentCount;
        if (Argument == "-c" && HasValue)
            Options.ChunkKiB = ParseList(Arguments[++I]);
        else if (Argument == "-r" && HasValue)
            Options.RowsPerProcessor = std::stoi(Arguments[++I]);
        else if (Argument == "-p" && HasValue)
            Options.Processors = std::stoi(Arguments[++I]);
        else if (!Argument.empty() && Argument[0] != '-')
            Roots.push_back(Argument);
        else
            Usage();
    }
    // Files named on the command line take the place of both kinds.
    if (!Roots.empty()) Options.BinaryRoots = Options.TextRoots = Roots;
    if (Options.ChunkKiB.empty() || Options.RowsPerProcessor < 1) Usage();
    for (int64_t KiB : Options.ChunkKiB)
        if (KiB < 1 || KiB > 256 * 1024) Usage();
    if (Options.Processors <= 0) Options.Processors = ProcessorCount();
    return Options;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    const TOptions Options = ParseOptions(ArgumentCount, Arguments);
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    if (!Lz4Loaded()) LoadLz4(Lz4LibraryName);  // built before the link beside the program
    if (!Lz4Loaded()) {
        std::fprintf(stderr, "bench_recompress: liblz4 not found\n");
        return 2;
    }
    const int32_t Processors = Options.Processors;
    const int64_t LargestChunk = *std::max_element(Options.ChunkKiB.begin(), Options.ChunkKiB.end()) * 1024;
    // A few processors still get enough rows to share.
    const auto RowCount =
        std::max<size_t>(static_cast<size_t>(Options.RowsPerProcessor) * static_cast<size_t>(Processors), 16);
    // Half the rows of the largest size from each kind.
    const size_t PerKind = (RowCount + 1) / 2 * static_cast<size_t>(LargestChunk);
    size_t BinaryFiles = 0;
    size_t TextFiles = 0;
    const TBytes Binaries = Gather(Options.BinaryRoots, PerKind, BinaryFiles);
    const TBytes Text = Gather(Options.TextRoots, PerKind, TextFiles);
    if (Binaries.size() < PerKind || Text.size() < PerKind) {
        std::fprintf(stderr, "bench_recompress: not enough readable files\n");
        return 2;
    }

    TPool Pool(Processors);
    TMemoryStream Single;
    std::printf("processors %d, %zu rows per size, from %zu binaries and %zu text files\n\n", Processors, RowCount,
                BinaryFiles, TextFiles);
    std::printf("%-10s %5s %4s %5s %7s %7s | %-23s | %-23s | %7s %7s\n", "", "chunk", "", "plain", "one", "dearest",
                "pool, rows in order", "pool, dearest first", "bound", "ceiling");
    std::printf("%-10s %5s %4s %5s %7s %7s | %7s %7s %7s | %7s %7s %7s | %7s %7s\n", "format", "KiB", "rows", "MiB",
                "thread_s", "row_s", "s", "speedup", "per_cpu", "s", "speedup", "per_cpu", "speedup", "per_cpu");
    std::string Figures =
        "processors=" + std::to_string(Processors) + " rows_per_processor=" + std::to_string(Options.RowsPerProcessor);
    double LeastPerProcessor = 1e9;
    double LeastDearestFirst = 1e9;
    int Mismatches = 0;
    for (const bool SubBlocks : {true, false}) {
        for (const int64_t KiB : Options.ChunkKiB) {
            const auto Size = static_cast<int32_t>(KiB * 1024);
            std::vector<TRow> Rows;
            for (size_t I = 0; I < RowCount; ++I) {
                const TBytes& Kind = I % 2 == 0 ? Binaries : Text;
                Rows.push_back({Kind.data() + I / 2 * static_cast<size_t>(Size), Size});
            }
            std::vector<TOutcome> FromOne(RowCount);
            std::vector<double> RowSeconds(RowCount);
            const auto Start = std::chrono::steady_clock::now();
            for (size_t I = 0; I < RowCount; ++I) {
                const auto RowStart = std::chrono::steady_clock::now();
                FromOne[I] = Recompress(SubBlocks, Rows[I], Single);
                RowSeconds[I] = SecondsSince(RowStart);
            }
            const double OneSeconds = SecondsSince(Start);
            const double DearestRow = *std::max_element(RowSeconds.begin(), RowSeconds.end());

            std::vector<size_t> InOrder(RowCount);
            for (size_t I = 0; I < RowCount; ++I) InOrder[I] = I;
            std::vector<size_t> DearestFirst = InOrder;
            std::stable_sort(DearestFirst.begin(), DearestFirst.end(),
                             [&](size_t A, size_t B) { return RowSeconds[A] > RowSeconds[B]; });
            double PoolSeconds[2];
            const std::vector<size_t>* Orders[2] = {&InOrder, &DearestFirst};
            for (int Pass = 0; Pass < 2; ++Pass) {
                std::vector<TOutcome> FromPool(RowCount);
                const auto PassStart = std::chrono::steady_clock::now();
                Pool.Pass(SubBlocks, Rows, *Orders[Pass], FromPool);
                PoolSeconds[Pass] = SecondsSince(PassStart);
                if (FromPool != FromOne) ++Mismatches;
            }

            // The machine's own ceiling, on a few rows of middling cost.
            std::vector<TRow> Middling;
            double MiddlingSeconds = 0;
            for (size_t I = RowCount / 2 - 2; I < RowCount / 2 + 2; ++I) {
                Middling.push_back(Rows[DearestFirst[I]]);
                MiddlingSeconds += RowSeconds[DearestFirst[I]];
            }
            const auto CeilingStart = std::chrono::steady_clock::now();
            Pool.Everyone(SubBlocks, Middling);
            const double Ceiling = MiddlingSeconds / SecondsSince(CeilingStart);

            const double PlainMiB = static_cast<double>(RowCount) * static_cast<double>(Size) / (1 << 20);
            const double InOrderSpeedup = OneSeconds / PoolSeconds[0];
            const double DearestFirstSpeedup = OneSeconds / PoolSeconds[1];
            const double Bound = OneSeconds / std::max(OneSeconds / Processors, DearestRow);
            const double PerProcessor = InOrderSpeedup / Processors;
            const double DearestFirstPerProcessor = DearestFirstSpeedup / Processors;
            if (KiB >= 1024) {
                LeastPerProcessor = std::min(LeastPerProcessor, PerProcessor);
                LeastDearestFirst = std::min(LeastDearestFirst, DearestFirstPerProcessor);
            }
            const char* Format = SubBlocks ? "sub-blocks" : "plain";
            std::printf("%-10s %5lld %4zu %5.0f %7.2f %7.3f | %7.3f %7.2f %7.3f | %7.3f %7.2f %7.3f | %7.2f %7.3f\n",
                        Format, static_cast<long long>(KiB), RowCount, PlainMiB, OneSeconds, DearestRow, PoolSeconds[0],
                        InOrderSpeedup, PerProcessor, PoolSeconds[1], DearestFirstSpeedup, DearestFirstPerProcessor,
                        Bound, Ceiling);
            std::fflush(stdout);
            char Line[512];
            const std::string Key = std::string(SubBlocks ? "subblocks_" : "plain_") + std::to_string(KiB) + "k";
            const char* K = Key.c_str();
            std::snprintf(Line, sizeof Line,
                          " %s_one_s=%.3f %s_dearest_row_s=%.3f %s_pool_s=%.3f %s_speedup=%.2f %s_per_cpu=%.3f"
                          " %s_dearest_first_s=%.3f %s_dearest_first_speedup=%.2f %s_dearest_first_per_cpu=%.3f"
                          " %s_bound_speedup=%.2f %s_ceiling_per_cpu=%.3f",
                          K, OneSeconds, K, DearestRow, K, PoolSeconds[0], K, InOrderSpeedup, K, PerProcessor, K,
                          PoolSeconds[1], K, DearestFirstSpeedup, K, DearestFirstPerProcessor, K, Bound, K, Ceiling);
            Figures += Line;
        }
    }
    ReleaseLz4();
    if (LeastPerProcessor > 1e8) LeastPerProcessor = LeastDearestFirst = 0;  // no chunk of 1 MiB or more ran
    std::printf(
        "\nleast speed-up per processor, chunks of 1 MiB and more: %.3f in input order, %.3f dearest "
        "first (goal 0.9)%s\n",
        LeastPerProcessor, LeastDearestFirst, Mismatches ? "; THE POOL WROTE OTHER CHUNKS THAN ONE THREAD" : "");
    char Tail[160];
    std::snprintf(Tail, sizeof Tail,
                  " least_per_cpu=%.3f least_dearest_first_per_cpu=%.3f goal_per_cpu=0.9 mismatches=%d",
                  LeastPerProcessor, LeastDearestFirst, Mismatches);
    std::printf("%s%s\n", Figures.c_str(), Tail);
    return Mismatches ? 1 : 0;
}
