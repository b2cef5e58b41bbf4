// Pieces of sub-block chunks, and the self-check that allows them.
//
// A piece is made by one library state of its own: reset to the level, then,
// for every sub-block but the first, handed the window before the block as a
// dictionary.  The dictionary call resets the state again and keeps its level,
// inserts every position of the window into the hash chains, and leaves the
// state's end at the window's end, which is the block's first byte: the
// library then compresses the block as the continuation of one prefix, exactly
// as it does inside the linked stream, where the same window precedes it.
// The room handed over is at least the worst case, as in CompressSubBlocks,
// so the bytes do not depend on the room.
#include "codec/SubBlockPieces.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/Chunk.h"
#include "codec/LibraryState.h"
#include "codec/Lz4Binding.h"
#include "codec/Lz4Format.h"
#include "codec/Setting.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

void CheckIndex(int32_t PlainSize, int32_t Index) {
    if (Index < 0 || Index >= SubBlockCount(PlainSize)) throw ERangeError();
}

// The self-check's vector: three sub-blocks, the last one short.  Most of it
// is one byte repeated, which level 12 compresses quickly; the rest is placed
// where the window and the sub-block edges meet.
std::vector<uint8_t> SelfCheckVector() {
    constexpr int32_t Size = 2 * SubBlockSize + 0x9000;
    std::vector<uint8_t> Bytes(Size, 0);
    uint32_t State = 0x2545F491u;
    const auto Next = [&State] {
        State = State * 1664525u + 1013904223u;
        return static_cast<uint8_t>(State >> 24);
    };
    const auto Noise = [&](int32_t From, int32_t Count) {
        for (int32_t I = From; I < From + Count; ++I) Bytes[I] = Next();
    };
    const auto Period = [&](int32_t From, int32_t Count, int32_t Length) {
        for (int32_t I = From; I < From + Count; ++I) Bytes[I] = static_cast<uint8_t>(0x41 + (I - From) % Length);
    };
    // Bytes drawn from a few short words, for matches of every length.
    const auto Words = [&](int32_t From, int32_t Count) {
        static const char Vocabulary[] = "the stream block of and chunk level twelve data frame, ";
        for (int32_t I = From; I < From + Count;) {
            const int32_t Start = Next() % (sizeof Vocabulary - 9);
            const int32_t Length = 3 + Next() % 6;
            for (int32_t J = 0; J < Length && I < From + Count; ++J) Bytes[I++] = Vocabulary[Start + J];
        }
    };
    // Copies of Count bytes from Distance back: at the window's edge they
    // are matches only for a parser that reaches past it.
    const auto Copy = [&](int32_t From, int32_t Count, int32_t Distance) {
        for (int32_t I = From; I < From + Count; ++I) Bytes[I] = Bytes[I - Distance];
    };
    for (const int32_t Edge : {SubBlockSize, 2 * SubBlockSize}) {
        const int32_t Window = Edge - PieceDictionarySize;
        // The window: its first bytes go on with the run of zeros before it,
        // which a parser that counts back past the window would follow; then
        // text and noise, a 3-byte and a 2-byte period, zeros, more text, and
        // a run of zeros into the block with single marks around the edge.
        Words(Window + 0x1000, 0x1000);
        Noise(Window + 0x2000, 0x400);
        Period(Window + 0x2400, 0x800, 3);
        Words(Window + 0x2C00, 0x1000);
        Period(Window + 0x3C00, 0x800, 2);
        Noise(Window + 0x4400, 0x400);
        Words(Window + 0xE000, 0x1000);
        Bytes[Edge - 1] = 0x5A;
        Bytes[Edge + 1] = 0x5A;
        // The block: copies of the window from its far end (a period of the
        // window's length among them), the same patterns again, and a copy
        // from inside the block.
        Copy(Edge + 0x1000, 0x400, PieceDictionarySize - 1);
        Copy(Edge + 0x1400, 0x400, PieceDictionarySize);
        Copy(Edge + 0x1800, 0x400, PieceDictionarySize + 1);
        Words(Edge + 0x1C00, 0x800);
        Copy(Edge + 0x2400, 0xC00, PieceDictionarySize);
        Period(Edge + 0x3000, 0x800, 3);
        Noise(Edge + 0x3800, 0x200);
        Copy(Edge + 0x3A00, 0x800, 0x2A00);
    }
    return Bytes;
}

}  // namespace

int32_t SubBlockCount(int32_t PlainSize) {
    return PlainSize <= 0 ? 0 : static_cast<int32_t>((int64_t{PlainSize} + SubBlockSize - 1) / SubBlockSize);
}

int32_t SubBlockPlain(int32_t PlainSize, int32_t Index) {
    CheckIndex(PlainSize, Index);
    return std::min(SubBlockSize, PlainSize - Index * SubBlockSize);
}

int64_t SubBlockPieceBound(int32_t PlainSize, int32_t Index) {
    return SubBlockHeaderSize + CompressBound(SubBlockPlain(PlainSize, Index));
}

int32_t CompressSubBlockPiece(const uint8_t* Plain, int32_t PlainSize, int32_t Index, uint8_t* Dest, int64_t Capacity) {
    const int32_t Block = SubBlockPlain(PlainSize, Index);
    if (Capacity < SubBlockPieceBound(PlainSize, Index)) throw ERangeError();
    // The thread's held state, reset in full: it writes what a new one writes.
    THCState State;
    Lz4ResetStreamHC(State.Get(), CompressionLevel);
    const uint8_t* const Source = Plain + int64_t{Index} * SubBlockSize;
    if (Index > 0)
        Lz4LoadDictHC(State.Get(), reinterpret_cast<const char*>(Source - PieceDictionarySize), PieceDictionarySize);
    const int Written = Lz4CompressHCContinue(
        State.Get(), reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Dest + SubBlockHeaderSize), Block,
        static_cast<int>(std::min<int64_t>(Capacity - SubBlockHeaderSize, INT32_MAX)));
    // With the worst case as room the library makes a block of any bytes;
    // nothing means it refused.
    if (Written <= 0) throw ERecompressError();
    StoreLittle<int32_t>(Dest, Written + SubBlockHeaderSize);
    StoreLittle<int32_t>(Dest + 4, Block);
    return Written + SubBlockHeaderSize;
}

int32_t CompressSubBlockPiece(const uint8_t* Plain, int32_t PlainSize, int32_t Index, TMemoryStream& Buffer) {
    const int64_t Needed = SubBlockPieceBound(PlainSize, Index);
    if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
    return CompressSubBlockPiece(Plain, PlainSize, Index, Buffer.Memory(), Buffer.Length());
}

bool SubBlockPieceMatches(const uint8_t* Plain, int32_t PlainSize, int32_t Index, const uint8_t* Expected,
                          int64_t ExpectedSize, TMemoryStream& Buffer) {
    const int32_t Length = CompressSubBlockPiece(Plain, PlainSize, Index, Buffer);
    return Length <= ExpectedSize && std::memcmp(Buffer.Memory(), Expected, static_cast<size_t>(Length)) == 0;
}

bool SubBlockPiecesMatchChunk(const uint8_t* Plain, int32_t PlainSize, const uint8_t* Expected, int64_t ExpectedSize,
                              TMemoryStream& Buffer) {
    int64_t At = 0;
    for (int32_t Index = 0; Index < SubBlockCount(PlainSize); ++Index) {
        if (!SubBlockPieceMatches(Plain, PlainSize, Index, Expected + At, ExpectedSize - At, Buffer)) return false;
        At += LoadLittle<int32_t>(Expected + At);
    }
    return At == ExpectedSize;
}

bool SubBlockPiecesAgree() {
    const std::vector<uint8_t> Plain = SelfCheckVector();
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    TMemoryStream Linked;
    const TChunkResult Chunk = CompressSubBlocks(Plain.data(), PlainSize, Linked);
    TMemoryStream Piece;
    return SubBlockPiecesMatchChunk(Plain.data(), PlainSize, Linked.Memory(), Chunk.PackedSize, Piece);
}

bool TPieceSwitch::Pieces() {
    if (FMode != EMode::Checked) return FMode == EMode::On;
    std::call_once(FChecked, [this] {
        try {
            FAgrees = SubBlockPiecesAgree();
        } catch (...) {
            // No library, a library without the dictionary call, or one that
            // refuses the vector: the linked stream is the safe answer.
            FAgrees = false;
        }
    });
    return FAgrees;
}

}  // namespace zeridez
