// Sub-block runs: sub-blocks of SubBlockSize plain bytes (Chunk.h), then
// one shorter (or the run just stops after a full one), decoded as one
// linked stream.  The run is the sub-blocks up to the first that does not
// decode to exactly the plain length its header gives, so chance bytes
// after a run of full ones (a header-like word) are not taken into it.  A
// run is one chunk.
//
// What it costs.  A run is told from chance bytes only by decoding it, so a
// candidate header is first tested by its first sub-block alone, before
// anything is decoded: the sequences of an LZ4 block are walked for their
// lengths and offsets, and chance bytes fail within a few (an offset
// reaching back past the start, a length past the end).  Bytes made to pass
// that test for long, such as overlapping headers over valid sequences, meet
// the marks earlier walks left on the same sequences and jump along them, so
// a candidate walks at most about 3 x 128 sequences and makes one jump per
// 128 sequences of its first sub-block (at most about 520): the search is
// linear in the file, with at most about 900 steps per position in the worst
// case and a few instructions per position on bytes without LZ4.  A decode
// is paid only for a run that is then taken and searched past, so the
// decoding is bounded by the plain bytes of the runs found.
//
// Needs the LZ4 binding (trial decodes); raises ELz4Missing without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/MemoryStream.h"
#include "formats/FormatReader.h"

namespace zeridez {

extern const TFormat SubBlockRunFormat;

class TSubBlockRunReader final : public TFormatReader {
public:
    TSubBlockRunReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}

    // Positions whose first sub-block passes every test but a decode.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;

    // The first filter of NextCandidate, on the eight bytes at At: whether
    // they may be a sub-block header, of a length of 9 to 2^18 - 1 and a
    // plain length below 2^18.  HeaderLanes is the same test at the sixteen
    // positions from At (bit I for At + I, reading 23 bytes), where the
    // processor has SSE2.
    static bool MayBeHeader(const uint8_t* At);
    static int HeaderLanes(const uint8_t* At);

private:
    bool MayStartRun(int64_t Position);
    bool HeaderFits(int64_t At, int64_t Length, int64_t Plain) const;
    bool FirstBlockConforms(int64_t Begin, int64_t End, int64_t Plain);
    bool TrySubBlocks(int64_t Start, TFoundStream& Stream);

    struct TMark {
        int64_t At = -1;   // the token it starts at
        int64_t Next = 0;  // the token MarkSteps sequences on
        int32_t Made = 0;  // plain bytes made in between
        int32_t Need = 0;  // plain bytes that must be made before At
    };
    // Marks are kept by position in a ring wider than any walk's reach (or
    // as wide as a smaller file), so a mark is only lost to one far behind
    // the search.
    static constexpr int MarkSteps = 128;
    static constexpr size_t MarkRing = size_t{1} << 18;

    const uint8_t* const FData;
    const int64_t FSize;
    TMemoryStream FHalves;  // the two sub-blocks a trial decode holds
    std::vector<TMark> FMarks;
};

}  // namespace zeridez
