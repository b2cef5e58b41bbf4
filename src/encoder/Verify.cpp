// Verification workers.
//
// The decoder gets a kept chunk's decoded bytes and its type, and rebuilds the
// packed bytes by compressing again with the setting the type names (a
// linked row after the plain bytes of the row before it).  So a row may be
// kept only if that compression reproduces the input's packed bytes exactly:
// the keep rule's rebuild check, against the packed bytes in the step's
// input.  A sub-block chunk is compared sub-block by sub-block as it is made,
// so one made another way costs one sub-block's compression.
//
// A row whose packed bytes, type and sizes the verdict store of the bound
// library holds as kept passes on the digest alone: the compression would
// give the same answer, since it depends on nothing else (the store holds no
// linked setting, whose answer also depends on the bytes before the row).
// Anything else is compressed as if there were no store, so the store
// changes how long a row takes and never what becomes of it.
//
// A row's type is the one it goes out with: the scan wrote the setting's own
// type (types 1 and 2 mean the same in both tables), so it is read with the
// setting table.  Rows of a type that names no setting are rejected without
// compressing.  Any failure while a row is checked (memory, the library, an
// unbound entry point) rejects the row; nothing is reported.
//
// A sub-block chunk of several sub-blocks may also be verified as pieces,
// each sub-block on its own after the 64 KiB before it (codec/SubBlockPieces.h
// says why that gives the linked stream's bytes).  The verdict is the same:
// the row was taken only if its headers cut it where the recompression cuts,
// so it has exactly as many sub-blocks as its plain bytes make, and each
// piece that matches matches its header's length too; all of them matching
// is the whole chunk matching, length included.
//
// Threads: any worker may verify any row, with its own buffer; the row's
// decoded bytes and its step's input do not change while rows are verified,
// and only the verifying worker writes the row's type.
#include "encoder/Verify.h"

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/LibraryIdentity.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

bool Vouched(const TVerdictStore& Verdicts, const uint8_t* Packed, const TStepRow& Row) noexcept {
    return !Verdicts.Empty() && VerdictByBytesAlone(Row.Type) &&
           Verdicts.VouchesFor(Packed, Row.PackedSize, Row.UnpackedSize, Row.Type);
}

}  // namespace

bool VouchedRow(const TEncodeStep& Step, const TStepRow& Row, const TVerdictStore& Verdicts) noexcept {
    return Row.Decoded && Vouched(Verdicts, Step.Memory() + Row.InputOffset, Row);
}

void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore& Verdicts, TMemoryStream& Buffer) {
    const uint8_t* Packed = Step.Memory() + Row.InputOffset;
    const std::optional<TSetting> Setting = ParseSettingType(Row.Type);
    const bool Kept = Row.Decoded && Setting &&
                      (Vouched(Verdicts, Packed, Row) ||
                       Rebuilds(*Setting, {Row.Dictionary.get(), Row.DictionarySize}, Row.Decoded.get(),
                                Row.UnpackedSize, Packed, Row.PackedSize, Buffer));
    if (!Kept) Row.Type = ChunkRejected;
}

std::vector<uint32_t> PieceStartsOf(const TEncodeStep& Step, const TStepRow& Row) {
    std::vector<uint32_t> Starts;
    const int32_t Count = SubBlockCount(Row.UnpackedSize);
    if (Row.Type != ChunkSubBlocks || !Row.Decoded || Count < 2) return Starts;
    // The headers were walked when the chunk was decoded; they are walked
    // again here only for where each sub-block begins.
    const uint8_t* const Packed = Step.Memory() + Row.InputOffset;
    Starts.reserve(static_cast<size_t>(Count));
    int64_t At = 0;
    while (At < Row.PackedSize && static_cast<int32_t>(Starts.size()) < Count) {
        if (Row.PackedSize - At < SubBlockHeaderSize) break;
        const auto Length = LoadLittle<int32_t>(Packed + At);
        if (Length < SubBlockHeaderSize) break;
        Starts.push_back(static_cast<uint32_t>(At));
        At += Length;
    }
    if (At != Row.PackedSize || static_cast<int32_t>(Starts.size()) != Count) Starts.clear();
    return Starts;
}

bool VerifyPiece(const TEncodeStep& Step, const TStepRow& Row, int32_t Piece, TMemoryStream& Buffer) noexcept {
    try {
        const uint32_t Start = Row.PieceStarts[static_cast<size_t>(Piece)];
        return SubBlockPieceMatches(Row.Decoded.get(), Row.UnpackedSize, Piece, Step.Memory() + Row.InputOffset + Start,
                                    Row.PackedSize - int64_t{Start}, Buffer);
    } catch (...) {
        return false;
    }
}

}  // namespace zeridez
