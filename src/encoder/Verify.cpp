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
// Threads: any worker may verify any row, with its own buffer; the row's
// decoded bytes and its step's input do not change while rows are verified,
// and only the verifying worker writes the row's type.
#include "encoder/Verify.h"

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/LibraryIdentity.h"
#include "codec/Setting.h"

namespace zeridez {

namespace {

bool Vouched(const TVerdictStore& Verdicts, const uint8_t* Packed, const TStepRow& Row) noexcept {
    return !Verdicts.Empty() && VerdictByBytesAlone(Row.Type) &&
           Verdicts.VouchesFor(Packed, Row.PackedSize, Row.UnpackedSize, Row.Type);
}

}  // namespace

void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore& Verdicts, TMemoryStream& Buffer) {
    const uint8_t* Packed = Step.Memory() + Row.InputOffset;
    const std::optional<TSetting> Setting = ParseSettingType(Row.Type);
    const bool Kept = Row.Decoded && Setting &&
                      (Vouched(Verdicts, Packed, Row) ||
                       Rebuilds(*Setting, {Row.Dictionary.get(), Row.DictionarySize}, Row.Decoded.get(),
                                Row.UnpackedSize, Packed, Row.PackedSize, Buffer));
    if (!Kept) Row.Type = ChunkRejected;
}

}  // namespace zeridez
