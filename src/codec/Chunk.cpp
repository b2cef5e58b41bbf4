// Chunk decoding.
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

#include "codec/LibraryState.h"
#include "codec/Lz4Binding.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// zlib takes its lengths as uInt; longer ranges go in pieces of this size.
constexpr size_t CrcPiece = size_t{1} << 30;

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

const uint8_t* NoBytes() {
    static const uint8_t Nothing = 0;
    return &Nothing;
}

TDictionary LinkedWindow(TDictionary Dictionary) {
    if (Dictionary.Size <= 0 || !Dictionary.Data) return {NoBytes(), 0};
    if (Dictionary.Size > LinkedDictionarySize) {
        Dictionary.Data += Dictionary.Size - LinkedDictionarySize;
        Dictionary.Size = LinkedDictionarySize;
    }
    return Dictionary;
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
        // A claim the packed bytes cannot decode to would fail at its decode
        // anyway; it must not size the buffer first.
        if (Plain > MaxExpansion * (Length - SubBlockHeaderSize)) return Result;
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

TChunkResult DecodeChunk(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TTypeCode ChunkType,
                         TMemoryStream& Buffer, EPlainSize Size) {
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
    // A bound is the room itself, so a block that decodes to more fails in
    // the library instead of landing in a buffer grown larger before.
    const int Capacity = Size == EPlainSize::AtMost ? UnpackedSize : Room(Buffer, 0);
    const int Made = Lz4DecompressSafe(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()),
                                       PackedSize, Capacity);
    if (!(PackedSize < Made && (Made == UnpackedSize || Size == EPlainSize::AtMost))) return Result;
    Result.Success = true;
    Result.PackedSize = PackedSize;
    Result.UnpackedSize = Made;
    return Result;
}

TChunkResult DecodeLinkedBlock(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TDictionary Dictionary,
                               TMemoryStream& Buffer, EPlainSize Size) {
    TChunkResult Result;
    if (PackedSize <= 0 || UnpackedSize <= PackedSize) return Result;
    Dictionary = LinkedWindow(Dictionary);
    if (Buffer.Length() < UnpackedSize) Buffer.SetSize(UnpackedSize);
    // As in DecodeChunk, a bound is the room.
    const int Capacity = Size == EPlainSize::AtMost ? UnpackedSize : Room(Buffer, 0);
    const int Made = Lz4DecompressSafeUsingDict(reinterpret_cast<const char*>(Source),
                                                reinterpret_cast<char*>(Buffer.Memory()), PackedSize, Capacity,
                                                reinterpret_cast<const char*>(Dictionary.Data), Dictionary.Size);
    if (Made != UnpackedSize && !(Size == EPlainSize::AtMost && PackedSize < Made)) return Result;
    Result.Success = true;
    Result.PackedSize = PackedSize;
    Result.UnpackedSize = Made;
    return Result;
}

}  // namespace zeridez
