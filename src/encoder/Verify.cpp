// Verification workers.
//
// The decoder gets a kept chunk's decoded bytes and its type, and rebuilds the
// packed bytes by compressing again at level 12 (type 1 as a sub-block chunk,
// type 2 as one plain block).  So a row may be kept only if that compression
// reproduces the input's packed bytes exactly.  A plain block is checked in
// three steps, cheapest first: the chunk CRC of the recompression against the
// CRC the scan took from the input; the recompressed length against the row's
// packed size; and the recompressed bytes against the packed bytes of the
// step's input.
// A sub-block chunk is compared with the input's bytes, headers included,
// sub-block by sub-block as it is made, so one made another way costs one
// sub-block's compression; then its length and CRC are checked as well.  A
// CRC alone would keep a chunk whose recompression differs but happens (or
// was made) to share its CRC, and decoding would then write other bytes than
// the input held.
//
// Rows of any type other than 1 and 2 are rejected without compressing.  Any
// failure while a row is checked (memory, the library, an unbound entry
// point) rejects the row; nothing is reported.
//
// Threads: any worker may verify any row, with its own buffer; the row's
// decoded bytes and its step's input do not change while rows are verified,
// and only the verifying worker writes the row's type.
#include "encoder/Verify.h"

#include <cstring>

#include "codec/Chunk.h"

namespace zeridez {

namespace {

bool Reproduces(const TEncodeStep& Step, const TStepRow& Row, TMemoryStream& Buffer) {
    const uint32_t Type = Row.Type;
    if (Type != ChunkSubBlocks && Type != ChunkPlainBlock) return false;
    if (!Row.Decoded) return false;
    const uint8_t* Plain = Row.Decoded.get();
    const int32_t PlainSize = Row.UnpackedSize;
    const uint8_t* Packed = Step.Memory() + Row.InputOffset;
    int32_t Length = 0;
    uint32_t Crc = 0;
    if (Type == ChunkSubBlocks) {
        // Compared sub-block by sub-block as it is made: a chunk made another
        // way is given up at its first sub-block that differs.
        const TChunkResult Result = CompressSubBlocks(Plain, PlainSize, Buffer, Packed, Row.PackedSize);
        if (!Result.Success) return false;
        Length = Result.PackedSize;
        Crc = Result.Crc;
    } else {
        Length = CompressPlainBlock(Plain, PlainSize, Buffer);
        Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Length > 0 ? Length : 0));
    }
    if (Crc != Row.Crc) return false;
    if (Length <= 0 || Length != Row.PackedSize) return false;
    return std::memcmp(Buffer.Memory(), Packed, static_cast<size_t>(Length)) == 0;
}

}  // namespace

void VerifyRow(const TEncodeStep& Step, TStepRow& Row, TMemoryStream& Buffer) {
    bool Kept = false;
    try {
        Kept = Reproduces(Step, Row, Buffer);
    } catch (...) {
        Kept = false;
    }
    if (!Kept) Row.Type = ChunkRejected;
}

}  // namespace zeridez
