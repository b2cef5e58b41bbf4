// Verification of a row: a row is kept only if the decoder's recompression of
// its decoded bytes gives back exactly the packed bytes that stood in the
// input.
#pragma once

#include <cstdint>
#include <vector>

#include "buffers/MemoryStream.h"
#include "database/VerdictStore.h"
#include "encoder/EncoderState.h"

namespace zeridez {

// Checks Row of Step with Buffer as the compression buffer and sets its type
// to ChunkRejected if it fails; never throws.  A row that Verdicts vouch for
// passes without the compression.  Reads the row's decoded bytes and the
// step's input only.
void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore& Verdicts, TMemoryStream& Buffer);

// Whether Verdicts vouch for Row: kept without a compression.  Never throws.
bool VouchedRow(const TEncodeStep& Step, const TStepRow& Row, const TVerdictStore& Verdicts) noexcept;

// Where each sub-block of Row's packed bytes begins, if Row is a sub-block
// chunk of two or more sub-blocks whose headers cut it as its recompression
// would; else nothing, and the row is verified whole.
std::vector<uint32_t> PieceStartsOf(const TEncodeStep& Step, const TStepRow& Row);

// Whether sub-block Piece of Row, compressed on its own, is the sub-block
// that stands at PieceStarts[Piece] of the input; never throws (a failure
// means no).  Reads what VerifyRow reads, and changes nothing: the row is
// rejected by its last piece's worker once any piece said no.  Every piece
// saying yes keeps the row: the pieces then cover its packed bytes exactly.
bool VerifyPiece(const TEncodeStep& Step, const TStepRow& Row, int32_t Piece, TMemoryStream& Buffer) noexcept;

}  // namespace zeridez
