// Sub-block chunks as pieces against the linked stream, on one thread.
//
//   bench_pieces [-m MIB] [-n FILES] [-z MIB[,MIB...]] [FILE...]
//
// Two questions, both on the calling thread alone:
//
// What one processor pays for pieces.  Chunks of MIB plain bytes (default 3)
// cut from the middle of real files (default: the first FILES, 6, files of at
// least 4 MiB below /usr/bin and /usr/lib in byte order of their paths), and a
// chunk of zeros of the same size, are compressed as one linked stream and as
// pieces, one after the other.  "setup" is what a piece costs before its
// block: a state made, reset and handed its 64 KiB window, then freed (timed
// over a hundred rounds); it is given as a fraction of the chunk's mean piece.
// "pieces / linked" is the pieces' summed time over the linked stream's.
//
// What long runs cost.  A chunk of MIB of zeros for each size of -z (default
// 128, 256, 512; 0 for none) is made by the codec as one linked stream, the
// way a level-12 encoder makes it, timed, and then rebuilt as pieces, timed
// and compared with it.  The linked stream of one repeated byte grows with the
// square of its length; the pieces grow with the length.
//
// Every piece is compared with its sub-block of the linked stream; the exit
// status is 1 if one differs.  Prints a table per question, then one line of
// key=value figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"
#include "common/Process.h"
#include "LoadBeside.h"

using namespace zeridez;
namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;
using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point Start) { return std::chrono::duration<double>(TClock::now() - Start).count(); }

struct TOptions {
    int64_t ChunkMiB = 3;
    int32_t FileCount = 6;
    std::vector<int64_t> ZeroMiB{128, 256, 512};
    std::vector<std::string> Files;
};

// The first Count files of at least MinSize below Roots, in byte order of
// their paths.
std::vector<std::string> RealFiles(const std::vector<std::string>& Roots, uintmax_t MinSize, int32_t Count) {
    std::vector<std::string> Found;
    for (const std::string& Root : Roots) {
        std::error_code Error;
        for (fs::recursive_directory_iterator It(Root, fs::directory_options::skip_permission_denied, Error), End;
             !Error && It != End; It.increment(Error)) {
            std::error_code SizeError;
            if (It->is_regular_file(SizeError) && !It->is_symlink(SizeError) && It->file_size(SizeError) >= MinSize)
                Found.push_back(It->path().string());
        }
    }
    std::sort(Found.begin(), Found.end());
    if (static_cast<int32_t>(Found.size()) > Count) Found.resize(static_cast<size_t>(Count));
    return Found;
}

// Size bytes from the middle of File; fewer if the file is shorter.
TBytes Slice(const std::string& File, size_t Size) {
    std::ifstream In(File, std::ios::binary);
    In.seekg(0, std::ios::end);
    const auto Length = static_cast<size_t>(std::max<std::streamoff>(In.tellg(), 0));
    const size_t From = Length > Size ? (Length - Size) / 2 : 0;
    TBytes Bytes(std::min(Size, Length));
    In.seekg(static_cast<std::streamoff>(From));
    In.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return Bytes;
}

struct TMeasure {
    double Linked = 0;  // seconds
    double Pieces = 0;  // summed
    int32_t Count = 0;  // pieces
    bool Same = true;
};

// The chunk as one linked stream, then as pieces, each compared with its
// sub-block of the stream.
TMeasure Measure(const TBytes& Plain) {
    TMeasure Result;
    const auto Size = static_cast<int32_t>(Plain.size());
    TMemoryStream Linked;
    auto Start = TClock::now();
    const TChunkResult Chunk = CompressSubBlocks(Plain.data(), Size, Linked);
    Result.Linked = SecondsSince(Start);
    TMemoryStream Piece;
    int64_t At = 0;
    Result.Count = SubBlockCount(Size);
    for (int32_t Index = 0; Index < Result.Count; ++Index) {
        Start = TClock::now();
        const int32_t Length = CompressSubBlockPiece(Plain.data(), Size, Index, Piece);
        Result.Pieces += SecondsSince(Start);
        if (At + Length > Chunk.PackedSize || std::memcmp(Piece.Memory(), Linked.Memory() + At, Length) != 0)
            Result.Same = false;
        At += Length;
    }
    if (At != Chunk.PackedSize) Result.Same = false;
    return Result;
}

// What a piece costs before its block: state, reset, window, free.
double SetupSeconds(const TBytes& Plain) {
    constexpr int Rounds = 100;
    const auto Start = TClock::now();
    for (int Round = 0; Round < Rounds; ++Round) {
        LZ4_streamHC_t* State = Lz4CreateStreamHC();
        Lz4ResetStreamHC(State, CompressionLevel);
        Lz4LoadDictHC(State, reinterpret_cast<const char*>(Plain.data() + SubBlockSize - PieceDictionarySize),
                      PieceDictionarySize);
        Lz4FreeStreamHC(State);
    }
    return SecondsSince(Start) / Rounds;
}

std::vector<int64_t> ParseList(const char* Text) {
    std::vector<int64_t> Values;
    std::stringstream In(Text);
    for (std::string Item; std::getline(In, Item, ',');) Values.push_back(std::atoll(Item.c_str()));
    Values.erase(std::remove(Values.begin(), Values.end(), 0), Values.end());
    return Values;
}

std::string Name(const std::string& Path) {
    const std::string Base = fs::path(Path).filename().string();
    return Base.size() > 24 ? Base.substr(0, 24) : Base;
}

}  // namespace

int main(int Argc, char** Argv) {
    TOptions Options;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg == "-m" && I + 1 < Argc)
            Options.ChunkMiB = std::max<int64_t>(1, std::atoll(Argv[++I]));
        else if (Arg == "-n" && I + 1 < Argc)
            Options.FileCount = std::atoi(Argv[++I]);
        else if (Arg == "-z" && I + 1 < Argc)
            Options.ZeroMiB = ParseList(Argv[++I]);
        else if (!Arg.empty() && Arg[0] == '-') {
            std::fprintf(stderr, "usage: bench_pieces [-m MIB] [-n FILES] [-z MIB[,MIB...]] [FILE...]\n");
            return 2;
        } else
            Options.Files.push_back(Arg);
    }
    if (!LoadLz4Beside("bench_pieces")) return 1;
    const auto ChunkSize = static_cast<size_t>(Options.ChunkMiB) << 20;
    if (Options.Files.empty())
        Options.Files = RealFiles({"/usr/bin", "/usr/lib"}, uintmax_t{4} << 20, Options.FileCount);
    bool AllSame = true;

    std::printf("one processor: %lld MiB chunks, library %s\n", static_cast<long long>(Options.ChunkMiB),
                Lz4VersionString());
    std::printf("%-26s %9s %9s %9s %9s %8s %8s\n", "chunk", "linked s", "pieces s", "p/l", "piece ms", "setup ms",
                "setup/p");
    double LinkedTotal = 0, PiecesTotal = 0, WorstSetup = 0, ZeroSetup = 0;
    std::vector<std::pair<std::string, TBytes>> Chunks;
    for (const std::string& File : Options.Files) Chunks.emplace_back(Name(File), Slice(File, ChunkSize));
    Chunks.emplace_back("(zeros)", TBytes(ChunkSize, 0));
    for (const auto& [Label, Plain] : Chunks) {
        if (Plain.size() < 2 * static_cast<size_t>(SubBlockSize)) continue;
        const TMeasure M = Measure(Plain);
        const double Setup = SetupSeconds(Plain);
        const double PerPiece = M.Pieces / M.Count;
        AllSame = AllSame && M.Same;
        std::printf("%-26s %9.3f %9.3f %9.3f %9.2f %8.3f %7.2f%%%s\n", Label.c_str(), M.Linked, M.Pieces,
                    M.Pieces / M.Linked, PerPiece * 1e3, Setup * 1e3, 100 * Setup / PerPiece,
                    M.Same ? "" : "  OTHER BYTES");
        if (Label == "(zeros)") {
            ZeroSetup = Setup / PerPiece;
        } else {
            LinkedTotal += M.Linked;
            PiecesTotal += M.Pieces;
            WorstSetup = std::max(WorstSetup, Setup / PerPiece);
        }
    }

    std::printf("\nlong runs of zeros, one processor\n%-10s %10s %10s %10s %12s\n", "MiB", "linked s", "pieces s",
                "l/p", "pieces s/GiB");
    std::ostringstream Zeros;
    for (const int64_t MiB : Options.ZeroMiB) {
        const TBytes Plain(static_cast<size_t>(MiB) << 20, 0);
        const TMeasure M = Measure(Plain);
        AllSame = AllSame && M.Same;
        std::printf("%-10lld %10.2f %10.2f %10.1f %12.2f%s\n", static_cast<long long>(MiB), M.Linked, M.Pieces,
                    M.Linked / M.Pieces, M.Pieces * 1024.0 / static_cast<double>(MiB), M.Same ? "" : "  OTHER BYTES");
        Zeros << " zeros" << MiB << "_linked_s=" << M.Linked << " zeros" << MiB << "_pieces_s=" << M.Pieces;
    }

    std::printf("\nreal_pieces_vs_linked=%.4f setup_fraction_max=%.5f setup_fraction_zeros=%.5f%s same=%d\n",
                LinkedTotal > 0 ? PiecesTotal / LinkedTotal : 0.0, WorstSetup, ZeroSetup, Zeros.str().c_str(),
                AllSame ? 1 : 0);
    return AllSame ? 0 : 1;
}
