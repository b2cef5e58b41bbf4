/*
 * Finds legacy frames by their magic and lists a chunk for each length-prefixed block, leaving its
 * fate Pending. TryAt follows the lengths until one cannot be a block, and decodes nothing.
 */
#include "formats/LegacyFrameReader.h"

#include "codec/Chunk.h"
#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"
#include "formats/CandidateScan.h"

namespace zeridez {

const TFormat LegacyFrameFormat{"legacy frame", "legacy frames", true, false, &MakeReader<TLegacyFrameReader>};

namespace {

// Whether Value is the magic of an LZ4 frame of any kind, which no legacy
// block's length can be.
bool IsMagic(uint32_t Value) {
    return Value == FrameMagic || Value == LegacyMagic || (Value & SkippableMask) == SkippableMagic;
}

}  // namespace

int64_t TLegacyFrameReader::NextCandidate(int64_t From, int64_t Limit) {
    return NextMagic(FData, From, Limit, FSize, LegacyMagic);
}

int64_t TLegacyFrameReader::TryAt(int64_t Position, TFoundStream& Stream) {
    if (Position + 4 > FSize || LoadLittle<uint32_t>(FData + Position) != LegacyMagic) return -1;
    Stream.Kind = &LegacyFrameFormat;
    Stream.Start = Position;
    int64_t At = Position + 4;
    while (At + 4 <= FSize) {
        const uint32_t Length = LoadLittle<uint32_t>(FData + At);
        // The word that ends the walk stays outside the stream. With the magic at 0 and one block
        // of 100 bytes, the chunk starts at 8 and the next word is read at 108; if it fails here,
        // End is 108 and the search goes on from there.
        if (IsMagic(Length) || Length == 0 || Length > CompressBound(LegacyBlockSize) || At + 4 + Length > FSize) break;
        TFoundChunk Chunk;
        Chunk.Offset = At + 4;
        Chunk.PackedSize = static_cast<int32_t>(Length);
        Chunk.PlainLimit = LegacyBlockSize;
        Chunk.Type = ChunkPlainBlock;
        Stream.Chunks.push_back(Chunk);
        // Length was bounded above, so this 32-bit sum cannot wrap.
        At += 4 + Length;
    }
    if (Stream.Chunks.empty()) return -1;
    Stream.End = At;
    return Stream.End;
}

}  // namespace zeridez
