// Legacy LZ4 frames: the legacy magic, then blocks of a 32-bit packed length
// and that many bytes, with no header and no end mark.  A legacy frame ends
// where the file does, at the next magic of any LZ4 frame, or at a length
// that cannot be a block (zero, larger than any block of LegacyBlockSize
// plain bytes can become, or past the end of the file, as the 4-byte length
// a kernel image appends).  A magic with no block after it is chance bytes.
#pragma once

#include <cstdint>

#include "formats/FormatReader.h"

namespace zeridez {

extern const TFormat LegacyFrameFormat;

class TLegacyFrameReader final : public TFormatReader {
public:
    TLegacyFrameReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}

    // Positions of the legacy magic.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;

private:
    const uint8_t* const FData;
    const int64_t FSize;
};

}  // namespace zeridez
