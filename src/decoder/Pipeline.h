// The three task procedures of a stream block and the recompression step they
// share.  Pipeline.cpp explains how they hand the block to one another.
#pragma once

#include <cstdint>

#include "buffers/MemoryStream.h"
#include "decoder/DecoderState.h"

namespace zeridez {

// Bytes the reader moves from the input per step before publishing progress.
constexpr int32_t TransferPiece = 0x10000;

// Copies the data area from the input into the block buffer.
void ReaderProc(TDecoderState& State);
// Writes the block's output in container order.
void WriterProc(TDecoderState& State);
// Recompresses rows as they are claimed; one per pool task.
void WorkerProc(TDecoderState& State, TMemoryStream& Buffer);

// Compresses row Row's decoded bytes again, at the start of Buffer, and
// returns the packed length.  Type 1 becomes a sub-block chunk, any other type
// one plain LZ4 block; the codec gives the library room for the worst case, so
// the bytes do not depend on what Buffer held before.
int32_t RecompressRow(TDecoderState& State, int32_t Row, TMemoryStream& Buffer);

}  // namespace zeridez
