// The chunk codecs.
//
// Compression: the library is always handed at least LZ4_COMPRESSBOUND of the
// block as room.  LZ4 HC then takes its unlimited path, whose bytes do not
// depend on the room, so the encoder's verification and the decoder, each
// with its own buffer of its own history, write the same chunk for the same
// plain bytes, also for bytes that LZ4 cannot shrink.
//
// Sub-block decoding: the blocks form one linked stream whose matches refer
// back into the plain bytes already decoded by address, so the buffer must not
// move once decoding has started.  The headers are therefore walked and checked
// first (in 64-bit sums, so that hostile lengths cannot wrap past the checks),
// the buffer is grown once to the plain total, and only then is anything
// decoded, in place, with one decode state that is freed on every way out.
#include "codec/Chunk.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <zlib.h>

#include "codec/Lz4Binding.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// zlib takes its lengths as uInt; longer ranges go in pieces of this size.
constexpr size_t CrcPiece = size_t{1} << 30;

// The library's sizes are int; a buffer may be larger than it can be told.
int Room(const TMemoryStream& Buffer, int64_t From) {
    return static_cast<int>(std::clamp<int64_t>(Buffer.Length() - From, 0, INT32_MAX));
}

// Worst-case packed size of Count plain bytes; 0 past the library's limit.
int64_t CompressBound(int64_t Count) { return LZ4_COMPRESSBOUND(Count); }

// One library state for the length of one operation, freed on every way out.
template <class TState, TState* (*Create)(), int (*Free)(TState*)>
class TLibraryState {
public:
    TLibraryState() : State(Create()) {
        if (!State) throw std::bad_alloc();
    }
    // The binding creates a state only when it can also free it.
    ~TLibraryState() { Free(State); }
    TLibraryState(const TLibraryState&) = delete;
    TLibraryState& operator=(const TLibraryState&) = delete;
    TState* Get() const { return State; }

private:
    TState* const State;
};

using THCState = TLibraryState<LZ4_streamHC_t, Lz4CreateStreamHC, Lz4FreeStreamHC>;
using TDecodeState = TLibraryState<LZ4_streamDecode_t, Lz4CreateStreamDecode, Lz4FreeStreamDecode>;

}  // namespace

uint32_t ChunkCrc(uint32_t Crc, const uint8_t* Data, size_t Length) {
    uLong Value = Crc;
    while (Length > 0) {
        const size_t Piece = std::min(Length, CrcPiece);
        Value = crc32(Value, Data, static_cast<uInt>(Piece));
        Data += Piece;
        Length -= Piece;
    }
    return static_cast<uint32_t>(Value);
}

TChunkResult CompressSubBlocks(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer, const uint8_t* Expected,
                               int64_t ExpectedSize) {
    TChunkResult Result;
    THCState State;
    Lz4ResetStreamHC(State.Get(), CompressionLevel);
    int64_t Total = 0;
    for (int64_t Offset = 0; Offset < PlainSize; Offset += SubBlockSize) {
        const auto Block = static_cast<int32_t>(std::min<int64_t>(PlainSize - Offset, SubBlockSize));
        const int64_t PackedAt = Total + SubBlockHeaderSize;
        // At least a whole block's room, as the buffer's growth is paced by
        // blocks; and never less than the worst case, so the bytes written
        // cannot depend on what the buffer held before.
        const int64_t Needed = PackedAt + std::max<int64_t>(CompressBound(Block), SubBlockSize);
        if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
        uint8_t* Header = Buffer.Memory() + Total;
        const int Written =
            Lz4CompressHCContinue(State.Get(), reinterpret_cast<const char*>(Source + Offset),
                                  reinterpret_cast<char*>(Header + SubBlockHeaderSize), Block, Room(Buffer, PackedAt));
        // With the worst case as room the library makes a block of any
        // plain bytes; nothing means it refused, and a chunk without this
        // block would decode to other bytes.
        if (Written <= 0) throw ERecompressError();
        // A chunk that outgrows a 32-bit length cannot be stored, and it
        // cannot be the chunk the input held either (whose packed size fits).
        if (PackedAt + Written > INT32_MAX) throw ERangeError();
        StoreLittle<int32_t>(Header, Written + SubBlockHeaderSize);
        StoreLittle<int32_t>(Header + 4, Block);
        const int64_t End = PackedAt + Written;
        if (Expected &&
            (End > ExpectedSize || std::memcmp(Header, Expected + Total, static_cast<size_t>(End - Total)) != 0))
            return Result;
        Total = End;
        Result.UnpackedSize += Block;
    }
    Result.Success = true;
    Result.PackedSize = static_cast<int32_t>(Total);
    return Result;
}

TChunkResult DecompressSubBlocks(const uint8_t* Source, int32_t PackedSize, TMemoryStream& Buffer) {
    TChunkResult Result;
    // Walk and check every header before anything is decoded.
    int64_t Walked = 0;
    int64_t PlainTotal = 0;
    while (Walked < PackedSize) {
        if (PackedSize - Walked < SubBlockHeaderSize) return Result;
        const int64_t Length = LoadLittle<int32_t>(Source + Walked);
        const int64_t Plain = LoadLittle<int32_t>(Source + Walked + 4);
        if (Length < SubBlockHeaderSize || Walked + Length > PackedSize || Plain < 0) return Result;
        Walked += Length;
        PlainTotal += Plain;
        if (PlainTotal > INT32_MAX) return Result;
    }
    if (Walked == 0) return Result;  // no sub-block at all

    // One growth, before the first byte is decoded; at least one byte, so the
    // storage has an address even for a chunk of empty sub-blocks.
    if (Buffer.Length() < std::max<int64_t>(PlainTotal, 1)) Buffer.SetSize(std::max<int64_t>(PlainTotal, 1));
    uint8_t* const Plain = Buffer.Memory();

    TDecodeState State;
    int32_t Offset = 0;
    int32_t Decoded = 0;
    while (Offset < PackedSize) {
        const int32_t Length = LoadLittle<int32_t>(Source + Offset);
        const int32_t BlockPlain = LoadLittle<int32_t>(Source + Offset + 4);
        const int Made = Lz4DecompressSafeContinue(State.Get(), reinterpret_cast<const char*>(Source + Offset + 8),
                                                   reinterpret_cast<char*>(Plain + Decoded),
                                                   Length - SubBlockHeaderSize, Room(Buffer, Decoded));
        if (Made != BlockPlain) {
            Result.Success = false;
            break;
        }
        Result.Success = true;
        Offset += Length;
        Decoded += BlockPlain;
        Result.PackedSize = Offset;
        Result.UnpackedSize = Decoded;
    }
    return Result;
}

TChunkResult DecodeChunk(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, uint8_t ChunkType,
                         TMemoryStream& Buffer) {
    if (ChunkType == ChunkSubBlocks) {
        // The record's plain size only sizes the buffer ahead; the chunk's own
        // headers say how many plain bytes it holds.
        if (Buffer.Length() < UnpackedSize) Buffer.SetSize(UnpackedSize);
        return DecompressSubBlocks(Source, PackedSize, Buffer);
    }
    TChunkResult Result;
    // A plain block is taken only if it is strictly smaller than its plain
    // bytes, which also turns away negative sizes from hostile records before
    // anything is allocated or decoded.
    if (PackedSize <= 0 || UnpackedSize <= PackedSize) return Result;
    if (Buffer.Length() < UnpackedSize) Buffer.SetSize(UnpackedSize);
    const int Made = Lz4DecompressSafe(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()),
                                       PackedSize, Room(Buffer, 0));
    if (!(PackedSize < Made && Made == UnpackedSize)) return Result;
    Result.Success = true;
    Result.PackedSize = PackedSize;
    Result.UnpackedSize = Made;
    return Result;
}

int32_t CompressPlainBlock(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer) {
    // Sizes the library refuses give its answer, 0, without asking it.
    if (PlainSize < 0 || PlainSize > LZ4_MAX_INPUT_SIZE) return 0;
    // An empty row may have no address (an empty block buffer), and the
    // HC parser walks from its source's address minus a margin even for no
    // bytes, which wraps around below a null pointer.
    static const uint8_t Nothing = 0;
    if (PlainSize == 0) Source = &Nothing;
    const int64_t Needed = CompressBound(PlainSize);
    if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
    return Lz4CompressHC(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()), PlainSize,
                         Room(Buffer, 0), CompressionLevel);
}

}  // namespace zeridez
