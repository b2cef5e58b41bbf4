// The keep rule, mirrored from the encoder.
//
// A record is worth writing only if the encoder, meeting the chunk, would
// keep it; so the rule here is the encoder's, step for step.  First as its
// scan takes a chunk into a row: a non-positive packed size gives no row; a
// plain block must decode to exactly the record's size, and may claim at most
// 255 plain bytes per packed byte; a sub-block chunk's record size is only a
// hint; the chunk is decoded with DecodeChunk.  Then as its verification
// keeps a row: recompressed at level 12 (CompressSubBlocks for type 1,
// compared sub-block by sub-block; CompressPlainBlock for type 2), and kept
// only if the chunk CRC, the packed size and every byte are the input's.
//
// A plain block's own size is not in the file (frames give only the block
// limit), so it is first decoded once with room for the limit; the size it
// decodes to is the one the record will carry, and the encoder's rule is
// then applied to that record.
//
// Threads: one pass of the worker pool.  Each worker claims chunks one at a
// time through the claim counter and writes only the chunk it claimed and its
// own two buffers (the plain bytes and the recompression: at most the block
// limit and its bound each, so 2 x (8 MiB + its bound) per worker for frames,
// and a sub-block run's own size for runs).  The file is only read.
#include "dbtool/Reproduce.h"

#include <algorithm>
#include <cstring>

#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "common/Process.h"
#include "common/WorkerPool.h"

namespace zeridez::dbtool {

namespace {

// The encoder's bound: LZ4 makes at most 255 plain bytes of one packed byte.
constexpr int64_t MaxExpansion = 255;

bool EncoderKeeps(const uint8_t* Packed, int32_t PackedSize, int32_t UnpackedSize, uint8_t Type,
                  TCheckBuffers& Buffers) {
    // As the scan takes a chunk into a row.
    if (PackedSize <= 0) return false;
    const int64_t MostPlain = MaxExpansion * PackedSize;
    if (UnpackedSize < 0) {
        if (Type != ChunkSubBlocks) return false;
        UnpackedSize = 0;
    }
    if (UnpackedSize > MostPlain) {
        if (Type != ChunkSubBlocks) return false;
        UnpackedSize = static_cast<int32_t>(MostPlain);
    }
    const TChunkResult Row = DecodeChunk(Packed, PackedSize, UnpackedSize, Type, Buffers.Plain);
    if (!Row.Success || Row.PackedSize <= 0 || Row.UnpackedSize < 0) return false;
    if (Row.PackedSize > PackedSize) return false;

    // As the verification keeps a row.
    if (Type != ChunkSubBlocks && Type != ChunkPlainBlock) return false;
    int32_t Length = 0;
    uint32_t Crc = 0;
    if (Type == ChunkSubBlocks) {
        const TChunkResult Again =
            CompressSubBlocks(Buffers.Plain.Memory(), Row.UnpackedSize, Buffers.Packed, Packed, Row.PackedSize);
        if (!Again.Success) return false;
        Length = Again.PackedSize;
        Crc = Again.Crc;
    } else {
        Length = CompressPlainBlock(Buffers.Plain.Memory(), Row.UnpackedSize, Buffers.Packed);
        Crc = ChunkCrc(0, Buffers.Packed.Memory(), static_cast<size_t>(Length > 0 ? Length : 0));
    }
    if (Crc != Row.Crc) return false;
    if (Length <= 0 || Length != Row.PackedSize) return false;
    return std::memcmp(Buffers.Packed.Memory(), Packed, static_cast<size_t>(Length)) == 0;
}

}  // namespace

void DecideChunk(const uint8_t* Data, TFoundChunk& Chunk, TCheckBuffers& Buffers) {
    const uint8_t* Packed = Data + Chunk.Offset;
    try {
        if (Chunk.Type == ChunkPlainBlock) {
            if (Buffers.Plain.Length() < Chunk.PlainLimit) Buffers.Plain.SetSize(Chunk.PlainLimit);
            const int Made =
                Lz4DecompressSafe(reinterpret_cast<const char*>(Packed),
                                  reinterpret_cast<char*>(Buffers.Plain.Memory()), Chunk.PackedSize, Chunk.PlainLimit);
            if (Made < 0) {
                Chunk.Fate = TChunkFate::Undecodable;
                return;
            }
            Chunk.UnpackedSize = Made;
        }
        Chunk.Fate = EncoderKeeps(Packed, Chunk.PackedSize, Chunk.UnpackedSize, Chunk.Type, Buffers)
                         ? TChunkFate::Kept
                         : TChunkFate::Differs;
    } catch (...) {
        Chunk.Fate = TChunkFate::Differs;
    }
}

void DecideChunks(const uint8_t* Data, std::vector<TFoundStream>& Streams, int32_t Workers) {
    std::vector<TFoundChunk*> Pending;
    for (TFoundStream& Stream : Streams)
        for (TFoundChunk& Chunk : Stream.Chunks)
            if (Chunk.Fate == TChunkFate::Pending) Pending.push_back(&Chunk);
    if (Pending.empty()) return;
    // Largest first: the pass lasts at least as long as its largest chunk, so
    // that one starts at once and the small ones fill in around it.
    std::stable_sort(Pending.begin(), Pending.end(),
                     [](const TFoundChunk* A, const TFoundChunk* B) { return A->PackedSize > B->PackedSize; });
    TWorkerPool<TCheckBuffers> Pool(std::min<int64_t>(Workers, static_cast<int64_t>(Pending.size())));
    TClaimCounter Counter;
    Pool.RunPass([&](int32_t, TCheckBuffers& Buffers) {
        for (;;) {
            const int64_t Index = Counter.Claim();
            if (Index >= static_cast<int64_t>(Pending.size())) return;
            DecideChunk(Data, *Pending[static_cast<size_t>(Index)], Buffers);
        }
    });
}

}  // namespace zeridez::dbtool
