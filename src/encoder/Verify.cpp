// Verification workers.
//
// The decoder gets a kept chunk's decoded bytes and its type, and rebuilds the
// packed bytes by compressing again at level 12 (type 1 as a sub-block chunk,
// type 2 as one plain block).  So a row may be kept only if that compression
// reproduces the input's packed bytes exactly: the keep rule's rebuild check,
// against the packed bytes in the step's input.  A sub-block chunk is
// compared sub-block by sub-block as it is made, so one made another way
// costs one sub-block's compression.
//
// Rows of any type other than 1 and 2 are rejected without compressing.  Any
// failure while a row is checked (memory, the library, an unbound entry
// point) rejects the row; nothing is reported.
//
// Threads: any worker may verify any row, with its own buffer; the row's
// decoded bytes and its step's input do not change while rows are verified,
// and only the verifying worker writes the row's type.
#include "encoder/Verify.h"

#include "codec/Chunk.h"
#include "codec/KeepRule.h"

namespace zeridez {

void VerifyRow(const TEncodeStep& Step, TStepRow& Row, TMemoryStream& Buffer) {
    const bool Kept = Row.Decoded && Rebuilds(Row.Type, Row.Decoded.get(), Row.UnpackedSize,
                                              Step.Memory() + Row.InputOffset, Row.PackedSize, Buffer);
    if (!Kept) Row.Type = ChunkRejected;
}

}  // namespace zeridez
