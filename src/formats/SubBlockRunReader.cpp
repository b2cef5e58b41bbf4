#include "formats/SubBlockRunReader.h"

#include <algorithm>
#include <bit>
#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "codec/Chunk.h"
#include "codec/LibraryState.h"
#include "codec/Lz4Binding.h"
#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"
#include "formats/CandidateScan.h"

namespace zeridez {

const TFormat SubBlockRunFormat{"sub-block run", "sub-block runs", true, false, &MakeReader<TSubBlockRunReader>};

namespace {

constexpr uint32_t MaxSubBlockPacked = static_cast<uint32_t>(CompressBound(SubBlockSize));

}  // namespace

// Both words' high bytes zero, their third bytes at most 3, and a length
// above 8.
bool TSubBlockRunReader::MayBeHeader(const uint8_t* At) {
    return At[3] == 0 && At[7] == 0 && At[2] <= 3 && At[6] <= 3 && (At[2] != 0 || At[1] != 0 || At[0] > 8);
}

#ifdef __SSE2__
int TSubBlockRunReader::HeaderLanes(const uint8_t* At) {
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Three = _mm_set1_epi8(3);
    const __m128i Eight = _mm_set1_epi8(8);
    const auto Load = [At](int Offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + Offset)); };
    const auto AtMost = [](__m128i Bytes, __m128i Limit) { return _mm_cmpeq_epi8(_mm_min_epu8(Bytes, Limit), Bytes); };
    // The two high bytes alone turn down most lanes of bytes other than a
    // program's.
    const __m128i B3 = Load(3), B7 = Load(7);
    const int High = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(B3, Zero), _mm_cmpeq_epi8(B7, Zero)));
    if (High == 0) return 0;
    const __m128i B0 = Load(0), B1 = Load(1), B2 = Load(2), B6 = Load(6);
    const __m128i Short =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(B2, Zero), _mm_cmpeq_epi8(B1, Zero)), AtMost(B0, Eight));
    const __m128i Header = _mm_andnot_si128(Short, _mm_and_si128(AtMost(B2, Three), AtMost(B6, Three)));
    return High & _mm_movemask_epi8(Header);
}
#else
int TSubBlockRunReader::HeaderLanes(const uint8_t*) { return 0; }
#endif

int64_t TSubBlockRunReader::NextCandidate(int64_t From, int64_t Limit) {
    const auto One = [this](int64_t At) { return At + SubBlockHeaderSize <= FSize && MayBeHeader(FData + At); };
    for (int64_t At = FirstCandidate(FData, From, Limit, FSize, SubBlockHeaderSize, HeaderLanes, One); At < Limit;
         At = FirstCandidate(FData, At + 1, Limit, FSize, SubBlockHeaderSize, HeaderLanes, One))
        if (MayStartRun(At)) return At;
    return Limit;
}

int64_t TSubBlockRunReader::TryAt(int64_t Position, TFoundStream& Stream) {
    return MayStartRun(Position) && TrySubBlocks(Position, Stream) ? Stream.End : -1;
}

// Whether a run may begin at Position, told from its first sub-block alone
// without a decode.
bool TSubBlockRunReader::MayStartRun(int64_t Position) {
    if (Position + SubBlockHeaderSize >= FSize) return false;
    const uint32_t Value = LoadLittle<uint32_t>(FData + Position);
    if (Value <= SubBlockHeaderSize || Value - SubBlockHeaderSize > MaxSubBlockPacked) return false;
    const uint32_t Plain = LoadLittle<uint32_t>(FData + Position + 4);
    // The first sub-block of a run has nothing to copy from: its first
    // sequence must begin with literals.
    if (Plain == 0 || Plain > static_cast<uint32_t>(SubBlockSize) || (FData[Position + 8] >> 4) == 0) return false;
    return HeaderFits(Position, Value, Plain) &&
           FirstBlockConforms(Position + SubBlockHeaderSize, Position + Value, Plain);
}

// Whether a sub-block header of Length bytes and Plain plain bytes at the
// given place can be one: it fits in the file, and its packed bytes could
// make its plain bytes (LZ4 makes at most 255 plain bytes of a packed byte,
// and a header claiming more is not worth a decode).
bool TSubBlockRunReader::HeaderFits(int64_t At, int64_t Length, int64_t Plain) const {
    if (Length <= SubBlockHeaderSize || Plain < 1 || Plain > SubBlockSize) return false;
    if (Length - SubBlockHeaderSize > CompressBound(Plain) || At + Length > FSize) return false;
    return Plain <= MaxExpansion * (Length - SubBlockHeaderSize);
}

// Whether the packed bytes [Begin, End) are a block of the published LZ4
// format that decodes, with nothing before it, to exactly Plain bytes: every
// match copies from bytes already made, the last sequence is literals only
// and ends exactly at End, the last match starts 12 bytes or more before the
// end of the plain bytes and ends 5 or more before it.  Every compressor of
// the format writes its blocks so, and the library decodes every such block.
// Nothing is decoded: a sequence's bytes give its lengths and offset, and
// literals are stepped over.
//
// The sequences from a given token are the same whichever candidate's walk
// reaches it, so a walk leaves a mark every MarkSteps sequences: the token
// MarkSteps sequences on, the plain bytes made in between, and the fewest
// plain bytes that must already be made for the offsets in between to be
// good.  A later walk that meets a mark goes straight to its end when that
// end is short of the walk's own limits; every sequence in between then
// passes the same checks, since positions and plain counts only grow.
bool TSubBlockRunReader::FirstBlockConforms(int64_t Begin, int64_t End, int64_t Plain) {
    int64_t At = Begin;  // the next token
    int64_t Made = 0;
    int64_t MarkAt = At, MarkMade = 0, MarkNeed = 0;
    int Steps = 0;
    for (;;) {
        if (!FMarks.empty()) {
            const TMark& Mark = FMarks[static_cast<size_t>(At) & (FMarks.size() - 1)];
            if (Mark.At == At && Mark.Next <= End - 8 && Made + Mark.Made <= Plain - 12 && Made >= Mark.Need) {
                At = Mark.Next;
                Made += Mark.Made;
                MarkAt = At, MarkMade = Made, MarkNeed = 0, Steps = 0;
                continue;
            }
        }
        if (At >= End) return false;
        const uint8_t Token = FData[At];
        int64_t Ip = At + 1;
        int64_t Literals = Token >> 4;
        if (Literals == TokenLengthMore) {
            for (uint8_t More = LengthByteMore; More == LengthByteMore; Literals += More) {
                if (Ip >= End) return false;
                More = FData[Ip++];
            }
        }
        if (Literals > End - Ip) return false;
        Ip += Literals;
        Made += Literals;
        if (Ip == End) return Made == Plain;
        // Not the last sequence: room for an offset and the last literals.
        if (Ip > End - 8 || Made > Plain - 12) return false;
        const int64_t Offset = LoadLittle<uint16_t>(FData + Ip);
        Ip += MatchOffsetSize;
        if (Offset == 0 || Offset > Made) return false;
        MarkNeed = std::max(MarkNeed, Offset - (Made - MarkMade));
        int64_t Match = (Token & TokenLengthMore) + MinMatch;
        if (Match == TokenLengthMore + MinMatch) {
            for (uint8_t More = LengthByteMore; More == LengthByteMore; Match += More) {
                if (Ip >= End - LastLiterals) return false;
                More = FData[Ip++];
            }
        }
        Made += Match;
        if (Made > Plain - LastLiterals) return false;
        At = Ip;
        if (++Steps == MarkSteps) {
            if (FMarks.empty())
                FMarks.resize(std::bit_ceil(std::clamp<size_t>(static_cast<size_t>(FSize), 2, MarkRing)));
            FMarks[static_cast<size_t>(MarkAt) & (FMarks.size() - 1)] =
                TMark{MarkAt, At, static_cast<int32_t>(Made - MarkMade), static_cast<int32_t>(MarkNeed)};
            MarkAt = At, MarkMade = Made, MarkNeed = 0, Steps = 0;
        }
    }
}

// The run from Start, whose first sub-block MayStartRun has passed, decoded
// one sub-block after the other into two buffers in turn (a sub-block copies
// at most 65,535 bytes back, and the one before it stays where it was
// decoded); it ends before the first sub-block that fails, or after one
// shorter than SubBlockSize.  A decode is only paid for a run that is then
// taken.
bool TSubBlockRunReader::TrySubBlocks(int64_t Start, TFoundStream& Stream) {
    if (FHalves.Length() < 2 * int64_t{SubBlockSize}) FHalves.SetSize(2 * int64_t{SubBlockSize});
    const TDecodeState Decode;
    int64_t At = Start;
    int64_t Plain = 0;
    int Count = 0;
    while (At + SubBlockHeaderSize <= FSize) {
        const int64_t Length = LoadLittle<uint32_t>(FData + At);
        const int64_t BlockPlain = LoadLittle<uint32_t>(FData + At + 4);
        if (!HeaderFits(At, Length, BlockPlain) || At - Start + Length > INT32_MAX || Plain + BlockPlain > INT32_MAX)
            break;
        char* const Into = reinterpret_cast<char*>(FHalves.Memory()) + (Count % 2) * SubBlockSize;
        const int Made = Lz4DecompressSafeContinue(
            Decode.Get(), reinterpret_cast<const char*>(FData + At + SubBlockHeaderSize), Into,
            static_cast<int>(Length - SubBlockHeaderSize), static_cast<int>(BlockPlain));
        if (Made != BlockPlain) break;
        ++Count;
        At += Length;
        Plain += BlockPlain;
        if (BlockPlain < SubBlockSize) break;
    }
    if (Count == 0) return false;
    Stream.Kind = &SubBlockRunFormat;
    Stream.Start = Start;
    Stream.End = At;
    TFoundChunk Chunk;
    Chunk.Offset = Start;
    Chunk.PackedSize = static_cast<int32_t>(At - Start);
    Chunk.UnpackedSize = static_cast<int32_t>(Plain);
    Chunk.PlainLimit = Chunk.UnpackedSize;
    Chunk.Type = ChunkSubBlocks;
    Stream.Chunks.push_back(Chunk);
    return true;
}

}  // namespace zeridez
