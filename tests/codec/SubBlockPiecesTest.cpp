// Pieces against the linked stream.  The table holds the inputs on which a
// parser that looked past its window, or a dictionary that the library took
// for something else than the window before the block, would give other
// bytes: real programs and libraries, runs of one byte with single marks at
// the sub-block and window edges, periods short and as long as the window,
// noise, copies from the window's far end, and one long run.  Each case is
// its own test, so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>

#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "support/BoundLibrary.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TBytes;

constexpr size_t Block = fixture::SubBlockPlainSize;
constexpr size_t Window = 0x10000;

// Count bytes from the middle of the file Path, all of it if it is shorter,
// nothing if it cannot be read.
TBytes SliceOf(const std::string& Path, size_t Count) {
    std::ifstream In(Path, std::ios::binary);
    const TBytes Content((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Content.size() < Count) return Content;
    const size_t From = (Content.size() - Count) / 2;
    return TBytes(Content.begin() + static_cast<std::ptrdiff_t>(From),
                  Content.begin() + static_cast<std::ptrdiff_t>(From + Count));
}

// The shared object that holds Symbol.
std::string LibraryOf(const void* Symbol) {
    Dl_info Info{};
    return dladdr(Symbol, &Info) != 0 && Info.dli_fname ? Info.dli_fname : "";
}

// Zeros with Mark at every Offset + k * Block, k = 1 ..
TBytes MarkedZeros(size_t Size, std::ptrdiff_t Offset) {
    TBytes Bytes(Size, 0);
    for (size_t Edge = Block; Edge < Size; Edge += Block) {
        const auto At = static_cast<std::ptrdiff_t>(Edge) + Offset;
        if (At >= 0 && static_cast<size_t>(At) < Size) Bytes[static_cast<size_t>(At)] = 0x5A;
    }
    return Bytes;
}

// A random tile of Period bytes, repeated; with Noise, that many random
// bytes in a thousand are replaced.
TBytes Periodic(size_t Size, size_t Period, uint32_t Seed, uint32_t Noise = 0) {
    const TBytes Tile = fixture::Incompressible(Period, Seed);
    TBytes Bytes(Size);
    for (size_t I = 0; I < Size; ++I) Bytes[I] = Tile[I % Period];
    uint32_t State = Seed;
    for (size_t I = 0; I < Size; ++I) {
        State = State * 1664525u + 1013904223u;
        if ((State >> 8) % 1000 < Noise) Bytes[I] = static_cast<uint8_t>(State >> 24);
    }
    return Bytes;
}

// Runs of one byte, literals, and copies from any distance up to past the
// window, the window's own edges most of all, in pieces of random length.
TBytes RunsAndCopies(size_t Size, uint32_t Seed) {
    TBytes Bytes;
    uint32_t State = Seed;
    const auto Next = [&State] {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    };
    static const size_t Distances[] = {1, 2, 3, 4, 17, 4096, Window - 1, Window, Window + 1, 70000};
    while (Bytes.size() < Size) {
        const uint32_t Pick = Next();
        const size_t Length = 1 + Next() % (Pick % 4 == 0 ? 40000 : 3000);
        if (Pick % 3 == 0) {
            Bytes.insert(Bytes.end(), Length, static_cast<uint8_t>(Pick >> 16));
        } else if (Pick % 3 == 1 || Bytes.size() < 70000) {
            for (size_t I = 0; I < Length % 200; ++I) Bytes.push_back(static_cast<uint8_t>(Next()));
        } else {
            const size_t Distance = Distances[Next() % std::size(Distances)];
            for (size_t I = 0; I < Length; ++I) Bytes.push_back(Bytes[Bytes.size() - Distance]);
        }
    }
    Bytes.resize(Size);
    return Bytes;
}

// Zeros, with text only inside each window and a little way into each
// block: the runs before and after it reach across the window's start and
// across the sub-block edge.
TBytes TextInWindows(size_t Size, uint32_t Seed) {
    TBytes Bytes(Size, 0);
    for (size_t Edge = Block; Edge < Size; Edge += Block) {
        const TBytes Text = fixture::Compressible(Window, Seed + static_cast<uint32_t>(Edge));
        std::copy(Text.begin() + 0x1000, Text.end() - 0x1000,
                  Bytes.begin() + static_cast<std::ptrdiff_t>(Edge - Window + 0x1000));
    }
    return Bytes;
}

struct TPieceCase {
    const char* Name;
    std::function<TBytes()> Make;
};

constexpr size_t Slice = 4 * Block + 12345;

const TPieceCase PieceCases[] = {
    {"ThisTestProgram", [] { return SliceOf("/proc/self/exe", Slice); }},
    {"LibC", [] { return SliceOf(LibraryOf(reinterpret_cast<void*>(&std::memcmp)), Slice); }},
    {"LibStdCxx", [] { return SliceOf(LibraryOf(reinterpret_cast<void*>(&std::terminate)), Slice); }},
    {"SmallLibrariesBackToBack",
     [] {
         // liblz4 and zlib are too small alone; whole, one after the other,
         // their edge falls inside a sub-block.
         TBytes Bytes = SliceOf(ExecutableDirectory() + Lz4LibraryName, Slice);
         const TBytes Zlib = SliceOf(LibraryOf(reinterpret_cast<void*>(&crc32)), Slice);
         const TBytes LibC = SliceOf(LibraryOf(reinterpret_cast<void*>(&std::memcmp)), Slice);
         Bytes.insert(Bytes.end(), Zlib.begin(), Zlib.end());
         Bytes.insert(Bytes.end(), LibC.begin(), LibC.end());
         Bytes.resize(std::min(Bytes.size(), Slice));
         return Bytes;
     }},
    {"Text", [] { return fixture::Compressible(Slice, 11); }},
    {"Zeros", [] { return TBytes(4 * Block + 1, 0); }},
    {"ZerosMarkedBeforeEachEdge", [] { return MarkedZeros(4 * Block + 99, -1); }},
    {"ZerosMarkedOnEachEdge", [] { return MarkedZeros(4 * Block + 99, 0); }},
    {"ZerosMarkedAfterEachEdge", [] { return MarkedZeros(4 * Block + 99, 1); }},
    {"ZerosMarkedAtTheWindowsStart", [] { return MarkedZeros(4 * Block + 99, -static_cast<std::ptrdiff_t>(Window)); }},
    {"ZerosMarkedJustInsideTheWindow",
     [] { return MarkedZeros(4 * Block + 99, 1 - static_cast<std::ptrdiff_t>(Window)); }},
    {"ZerosMarkedJustOutsideTheWindow",
     [] { return MarkedZeros(4 * Block + 99, -1 - static_cast<std::ptrdiff_t>(Window)); }},
    {"TextOnlyInTheWindows", [] { return TextInWindows(4 * Block + 5000, 12); }},
    {"PeriodOf2", [] { return Periodic(2 * Block + 7, 2, 13); }},
    {"PeriodOf3", [] { return Periodic(2 * Block + 7, 3, 14); }},
    {"PeriodOf65535", [] { return Periodic(4 * Block + 7, Window - 1, 15); }},
    {"PeriodOf65536", [] { return Periodic(4 * Block + 7, Window, 16); }},
    {"PeriodOf65537", [] { return Periodic(4 * Block + 7, Window + 1, 17); }},
    {"NoisyPeriodOf3", [] { return Periodic(2 * Block + 7, 3, 18, 5); }},
    {"NoisyPeriodOf65536", [] { return Periodic(4 * Block + 7, Window, 19, 10); }},
    {"RandomBytes", [] { return fixture::Incompressible(3 * Block + 3, 20); }},
    {"RunsAndCopies", [] { return RunsAndCopies(6 * Block + 321, 21); }},
    {"RunsAndCopiesOtherSeed", [] { return RunsAndCopies(6 * Block + 321, 22); }},
    // The linked stream of a long run costs the square of its length
    // (about 0.3 s for this one); bench_pieces measures the long ones.
    {"LongRunOf32MiB", [] { return TBytes(size_t{32} << 20, 0); }},
};

void PrintTo(const TPieceCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PiecesEqualTheLinkedStream : public testing::TestWithParam<TPieceCase> {};

TEST_P(PiecesEqualTheLinkedStream, SubBlockBySubBlock) {
    const TBytes Plain = GetParam().Make();
    ASSERT_GE(Plain.size(), 2 * Block) << "too little to cut into pieces";
    const auto Size = static_cast<int32_t>(Plain.size());
    TMemoryStream Linked;
    const TChunkResult Chunk = CompressSubBlocks(Plain.data(), Size, Linked);
    ASSERT_TRUE(Chunk.Success);
    const TBytes Stream(Linked.Memory(), Linked.Memory() + Chunk.PackedSize);
    const std::vector<fixture::TSubBlock> SubBlocks = fixture::SubBlocksOf(Stream);
    ASSERT_EQ(static_cast<int32_t>(SubBlocks.size()), SubBlockCount(Size));
    TMemoryStream Piece;
    for (int32_t Index = 0; Index < SubBlockCount(Size); ++Index) {
        SCOPED_TRACE(Index);
        const fixture::TSubBlock& Expected = SubBlocks[static_cast<size_t>(Index)];
        const int32_t Length = CompressSubBlockPiece(Plain.data(), Size, Index, Piece);
        ASSERT_EQ(Length, Expected.Length);
        ASSERT_EQ(std::memcmp(Piece.Memory(), Stream.data() + Expected.Offset, static_cast<size_t>(Length)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PiecesEqualTheLinkedStream, testing::ValuesIn(PieceCases),
                         [](const testing::TestParamInfo<TPieceCase>& Info) { return Info.param.Name; });

// ---- the calls around one piece ----

TEST(SubBlockPieces, CountsAndSizesOfTheCut) {
    const struct {
        int32_t PlainSize;
        int32_t Count;
        int32_t LastPlain;
    } Cases[] = {
        {1, 1, 1},
        {0x30000, 1, 0x30000},
        {0x30001, 2, 1},
        {3 * 0x30000 + 777, 4, 777},
        {INT32_MAX, 10923, INT32_MAX - 10922 * 0x30000},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.PlainSize);
        EXPECT_EQ(SubBlockCount(Case.PlainSize), Case.Count);
        EXPECT_EQ(SubBlockPlain(Case.PlainSize, 0), std::min(Case.PlainSize, 0x30000));
        EXPECT_EQ(SubBlockPlain(Case.PlainSize, Case.Count - 1), Case.LastPlain);
        EXPECT_EQ(SubBlockPieceBound(Case.PlainSize, Case.Count - 1), 8 + LZ4_COMPRESSBOUND(Case.LastPlain));
    }
    EXPECT_EQ(SubBlockCount(0), 0);
    EXPECT_EQ(SubBlockCount(-5), 0);
}

TEST(SubBlockPieces, IndexOutsideTheChunkOrShortRoomIsARangeError) {
    const TBytes Plain = fixture::Compressible(2 * Block + 10, 30);
    const auto Size = static_cast<int32_t>(Plain.size());
    TMemoryStream Buffer;
    for (const int32_t Index : {-1, 3, INT32_MAX}) {
        SCOPED_TRACE(Index);
        EXPECT_THROW(CompressSubBlockPiece(Plain.data(), Size, Index, Buffer), ERangeError);
    }
    EXPECT_THROW(CompressSubBlockPiece(Plain.data(), 0, 0, Buffer), ERangeError);
    TBytes Room(static_cast<size_t>(SubBlockPieceBound(Size, 1)));
    EXPECT_THROW(CompressSubBlockPiece(Plain.data(), Size, 1, Room.data(), static_cast<int64_t>(Room.size()) - 1),
                 ERangeError);
    // Exactly the bound is enough, and gives what the growable buffer gets.
    const int32_t Length = CompressSubBlockPiece(Plain.data(), Size, 1, Room.data(), static_cast<int64_t>(Room.size()));
    ASSERT_EQ(CompressSubBlockPiece(Plain.data(), Size, 1, Buffer), Length);
    EXPECT_EQ(std::memcmp(Room.data(), Buffer.Memory(), static_cast<size_t>(Length)), 0);
}

TEST(SubBlockPieces, MatchesOnlyTheSubBlockItself) {
    const TBytes Plain = fixture::Compressible(3 * Block + 500, 31);
    const auto Size = static_cast<int32_t>(Plain.size());
    const TBytes Chunk = fixture::SubBlockChunk(Plain);
    const fixture::TSubBlock Middle = fixture::SubBlocksOf(Chunk)[1];
    const uint8_t* const At = Chunk.data() + Middle.Offset;
    const int64_t ToTheEnd = static_cast<int64_t>(Chunk.size() - Middle.Offset);
    TMemoryStream Buffer;
    // What follows the sub-block in the chunk is not looked at.
    EXPECT_TRUE(SubBlockPieceMatches(Plain.data(), Size, 1, At, ToTheEnd, Buffer));
    EXPECT_TRUE(SubBlockPieceMatches(Plain.data(), Size, 1, At, Middle.Length, Buffer));
    EXPECT_FALSE(SubBlockPieceMatches(Plain.data(), Size, 1, At, Middle.Length - 1, Buffer));
    EXPECT_FALSE(SubBlockPieceMatches(Plain.data(), Size, 2, At, ToTheEnd, Buffer));
    for (const int32_t Flipped : {0, 4, 8, Middle.Length / 2, Middle.Length - 1}) {
        SCOPED_TRACE(Flipped);
        TBytes Damaged = Chunk;
        Damaged[Middle.Offset + static_cast<size_t>(Flipped)] ^= 1;
        EXPECT_FALSE(SubBlockPieceMatches(Plain.data(), Size, 1, Damaged.data() + Middle.Offset, ToTheEnd, Buffer));
    }
}

TEST(SubBlockPieces, MatchesTheWholeChunkAndNothingElse) {
    const TBytes Plain = fixture::Compressible(3 * Block + 500, 35);
    const auto Size = static_cast<int32_t>(Plain.size());
    const TBytes Chunk = fixture::SubBlockChunk(Plain);
    TBytes Longer = Chunk;
    Longer.push_back(0);
    TBytes Damaged = Chunk;
    Damaged[fixture::SubBlocksOf(Chunk).back().Offset + 9] ^= 1;
    const struct {
        const char* Name;
        const TBytes& Expected;
        int64_t Size;
        bool Matches;
    } Cases[] = {
        {"the chunk", Chunk, static_cast<int64_t>(Chunk.size()), true},
        {"a byte more", Longer, static_cast<int64_t>(Longer.size()), false},
        {"a byte less", Chunk, static_cast<int64_t>(Chunk.size()) - 1, false},
        {"the last sub-block damaged", Damaged, static_cast<int64_t>(Damaged.size()), false},
    };
    TMemoryStream Buffer;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(SubBlockPiecesMatchChunk(Plain.data(), Size, Case.Expected.data(), Case.Size, Buffer), Case.Matches);
    }
}

TEST(SubBlockPieces, PiecesOnManyThreadsMakeTheChunk) {
    const TBytes Plain = RunsAndCopies(8 * Block + 4321, 32);
    const auto Size = static_cast<int32_t>(Plain.size());
    const TBytes Expected = fixture::SubBlockChunk(Plain);
    std::vector<TBytes> Pieces(static_cast<size_t>(SubBlockCount(Size)));
    std::vector<std::thread> Workers;
    constexpr int32_t Threads = 4;
    for (int32_t Thread = 0; Thread < Threads; ++Thread)
        Workers.emplace_back([&, Thread] {
            TMemoryStream Buffer;
            // From the last piece down, each thread every fourth.
            for (int32_t Index = SubBlockCount(Size) - 1 - Thread; Index >= 0; Index -= Threads) {
                const int32_t Length = CompressSubBlockPiece(Plain.data(), Size, Index, Buffer);
                Pieces[static_cast<size_t>(Index)].assign(Buffer.Memory(), Buffer.Memory() + Length);
            }
        });
    for (std::thread& Worker : Workers) Worker.join();
    TBytes Chunk;
    for (const TBytes& Piece : Pieces) Chunk.insert(Chunk.end(), Piece.begin(), Piece.end());
    EXPECT_EQ(Chunk, Expected);
}

// ---- the self-check and the switch ----

using fixture::TBoundTo;

TEST(SubBlockPieces, TheLibraryPassesTheSelfCheck) {
    EXPECT_TRUE(SubBlockPiecesAgree());
    TPieceSwitch Checked;
    EXPECT_TRUE(Checked.Pieces());
    EXPECT_TRUE(Checked.Pieces());
}

TEST(SubBlockPieces, SwitchSaysNoWithoutALibraryThatCanDoIt) {
    TBoundTo Bound("/nonexistent/" + std::string(Lz4LibraryName));
    EXPECT_THROW(SubBlockPiecesAgree(), ELz4Missing);
    TPieceSwitch Checked;
    EXPECT_FALSE(Checked.Pieces());
    TPieceSwitch On(TPieceSwitch::EMode::On);
    EXPECT_TRUE(On.Pieces());
    TPieceSwitch Off(TPieceSwitch::EMode::Off);
    EXPECT_FALSE(Off.Pieces());
}

TEST(SubBlockPieces, SwitchSaysNoToALibraryWhosePiecesDiffer) {
    // Its linked stream is liblz4's; its pieces lose half their window.
    TBoundTo Bound(ZERIDEZ_LZ4_SHORT_WINDOW);
    ASSERT_TRUE(Lz4Loaded());
    EXPECT_FALSE(SubBlockPiecesAgree());
    TPieceSwitch Checked;
    EXPECT_FALSE(Checked.Pieces());
    const TBytes Plain = fixture::Compressible(2 * Block + 10, 34);
    TMemoryStream Buffer;
    const TChunkResult Chunk = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
    EXPECT_EQ(TBytes(Buffer.Memory(), Buffer.Memory() + Chunk.PackedSize), fixture::SubBlockChunk(Plain));
}

TEST(SubBlockPieces, SwitchAnswersEveryThreadAlike) {
    // Asked first on many threads at once, the switch checks once and gives
    // every one of them the answer.
    TPieceSwitch Checked;
    std::vector<std::thread> Askers;
    std::vector<int> Answers(8, -1);
    for (size_t I = 0; I < Answers.size(); ++I) Askers.emplace_back([&, I] { Answers[I] = Checked.Pieces(); });
    for (std::thread& Asker : Askers) Asker.join();
    EXPECT_EQ(Answers, std::vector<int>(8, 1));
}

TEST(SubBlockPieces, ARefusedPieceIsARecompressError) {
    TBoundTo Bound(ZERIDEZ_LZ4_REFUSING);
    TBytes Plain = fixture::Compressible(2 * Block + 100, 33);
    const char Marker[] = "REFUSE THIS BLOCK";
    std::memcpy(Plain.data() + Block, Marker, sizeof Marker - 1);
    TMemoryStream Buffer;
    const auto Size = static_cast<int32_t>(Plain.size());
    EXPECT_GT(CompressSubBlockPiece(Plain.data(), Size, 0, Buffer), 8);
    EXPECT_THROW(CompressSubBlockPiece(Plain.data(), Size, 1, Buffer), ERecompressError);
}

}  // namespace
}  // namespace zeridez
