// LZ4 frames, and the skippable frames between them.
//
// The header's own bits filter first (version 01, reserved bits zero, a
// block-size id of 4 to 7); then the library reads the header and checks its
// checksum.  Blocks are walked by their size words: the stored bit marks a
// stored block, zero is the end mark, then the optional content checksum.  A
// block larger than the frame's block size, or one that the file ends
// inside, ends the walk (the frame is cut short); the blocks before it still
// count.  A skippable frame is passed over with its contents unsearched.
//
// Needs the LZ4 binding (frame headers); raises ELz4Missing without it.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/LibraryState.h"
#include "codec/Lz4Binding.h"
#include "formats/FormatReader.h"

namespace zeridez {

extern const TFormat FrameFormat;

class TFrameReader final : public TFormatReader {
public:
    TFrameReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}

    // Positions of the frame magic and the skippable ones.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;

private:
    using TFrameContext =
        TLibraryState<LZ4F_dctx, Lz4FrameCreateDecompressionContext, Lz4FrameFreeDecompressionContext>;

    bool TryFrame(int64_t Start, TFoundStream& Stream);

    const uint8_t* const FData;
    const int64_t FSize;
    std::unique_ptr<TFrameContext> FContext;  // made at the first frame header
};

}  // namespace zeridez
