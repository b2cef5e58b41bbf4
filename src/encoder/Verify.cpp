// Verification workers.
//
// The decoder gets a kept chunk's decoded bytes and its type, and rebuilds the
// packed bytes by compressing again at level 12 (type 1 as a sub-block chunk,
// type 2 as one plain block).  So a row may be kept only if that compression
// reproduces the input's packed bytes exactly.  A plain block is checked in
// three steps, cheapest first: the chunk CRC of the recompression against the
// CRC the scan took from the input; the recompressed length against the row's
// packed size; and the recompressed bytes against the packed bytes in view 0.
// A sub-block chunk is compared with the input's bytes, headers included,
// sub-block by sub-block as it is made, so one made another way costs one
// sub-block's compression; then its length and CRC are checked as well.  A CRC alone would keep a chunk
// whose recompression differs but happens (or was made) to share its CRC, and
// decoding would then write other bytes than the input held.
//
// Rows of any type other than 1 and 2 are rejected without compressing.  Any
// failure while a row is checked (memory, the library, an unbound entry
// point) rejects the row; nothing is reported.
//
// Threads: every task of the pool runs one worker per pass.  A worker gets
// its own buffer from the pool, then claims rows one at a time.  During the pass the table's rows, the scratch stream
// and view 0 do not change; a worker writes only its buffer and the type cell of the rows it claimed.  The driver reads
// the type cells after the pass.
#include "encoder/Verify.h"

#include <cstring>

#include "codec/Chunk.h"

namespace zeridez {

namespace {

bool Reproduces(TEncoderState& State, int32_t Row, TMemoryStream& Buffer) {
    const TInfo& Table = State.Table;
    const uint32_t Type = Table.GetCell(Row, ColType);
    if (Type != ChunkSubBlocks && Type != ChunkPlainBlock) return false;
    const uint8_t* Plain = State.Scratch->Memory() + Table.GetCell(Row, ColDecodedOffset);
    const auto PlainSize = static_cast<int32_t>(Table.GetCell(Row, ColUnpackedSize));

    const uint8_t* Packed = State.View().Memory() + Table.GetCell(Row, ColInputOffset);
    int32_t Length = 0;
    uint32_t Crc = 0;
    if (Type == ChunkSubBlocks) {
        // Compared sub-block by sub-block as it is made: a chunk made another
        // way is given up at its first sub-block that differs.
        const TChunkResult Result =
            CompressSubBlocks(Plain, PlainSize, Buffer, Packed, Table.GetCell(Row, ColPackedSize));
        if (!Result.Success) return false;
        Length = Result.PackedSize;
        Crc = Result.Crc;
    } else {
        Length = CompressPlainBlock(Plain, PlainSize, Buffer);
        Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Length > 0 ? Length : 0));
    }
    if (Crc != Table.GetCell(Row, ColChunkCrc)) return false;
    if (Length <= 0 || static_cast<uint32_t>(Length) != Table.GetCell(Row, ColPackedSize)) return false;
    return std::memcmp(Buffer.Memory(), Packed, static_cast<size_t>(Length)) == 0;
}

void VerificationWorker(TEncoderState& State, TMemoryStream& Buffer) {
    for (;;) {
        const int64_t Row = State.RowCounter.Claim();
        if (Row >= State.Table.RowCount) return;
        VerifyRow(State, static_cast<int32_t>(Row), Buffer);
    }
}

}  // namespace

void VerifyRow(TEncoderState& State, int32_t Row, TMemoryStream& Buffer) {
    bool Kept = false;
    try {
        Kept = Reproduces(State, Row, Buffer);
    } catch (...) {
        Kept = false;
    }
    if (!Kept) State.Table.SetCell(Row, ColType, ChunkRejected);
}

void VerificationPass(TEncoderState& State) {
    State.RowCounter.Reset();
    State.Pool.RunPass([&State](int32_t, TMemoryStream& Buffer) { VerificationWorker(State, Buffer); });
}

}  // namespace zeridez
