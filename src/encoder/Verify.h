// Verification of a row: a row is kept only if the decoder's recompression of
// its decoded bytes gives back exactly the packed bytes that stood in the
// input, or if the verdict store vouches for it and no sample of the store
// has shown it wrong (Verify.cpp says how the sample is chosen).
#pragma once

#include <cstdint>
#include <vector>

#include "buffers/MemoryStream.h"
#include "common/Sha256.h"
#include "database/VerdictStore.h"
#include "encoder/EncoderState.h"

namespace zeridez {

// Of the rows the store vouches for, those whose digest this picks are
// compressed all the same: about one in VerdictSampleEvery.
constexpr uint32_t VerdictSampleEvery = 32;
bool SampledByDigest(const TSha256& Digest) noexcept;

// Checks Row of Step with Buffer as the compression buffer and sets its type
// to ChunkRejected if it fails; never throws.  Store is the verdict store, or
// null if there is none or it was dropped.  A row it vouches for is kept on
// its word unless it is a sample (TStepRow::Sample, SampledByDigest, or sent
// back with Trust Checking); Row.Trust says which.  Reads the row's decoded
// bytes and the step's input only.
void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore* Store, TMemoryStream& Buffer);

// For a row verified as pieces, before its first piece: asks Store as
// VerifyRow does and sets Row.Trust; true if the row is kept on the store's
// word (no piece is made).  Never throws.
bool KeptOnWord(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore* Store) noexcept;
// Once a sample's compression is over (its type says the outcome), whether
// it confirmed or refuted the store.
void SettleTrust(TStepRow& Row) noexcept;

// The writer's part, on a step none of whose rows is unverified, in row
// order.  The rows kept on the store's word that are the first the store
// vouches for of their type in the run (Sampled holds the types met so far):
// they are compressed before the step is written.
std::vector<TStepRow*> FirstOfTheirType(std::bitset<256>& Sampled, TEncodeStep& Step);
// Whether a sample of Step refuted the store.
bool StoreRefuted(const TEncodeStep& Step) noexcept;
// The rows of Step kept on the store's word.
std::vector<TStepRow*> KeptOnWordIn(TEncodeStep& Step);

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
