// The search for LZ4 data.
//
// One pass from the first byte to the last.  At each position the 32-bit
// little-endian value there is compared with the three magics (frame, legacy
// frame, skippable frame); failing those, the eight bytes there are tested as
// the header of a sub-block.  A stream found moves the search past its end,
// so streams never nest: the bytes inside a frame are not searched again for
// sub-block runs.  Anything that fails a check is chance bytes, and the
// search goes on at the next position.
//
// Frames: the header bits (version 01, reserved bits zero, block size id 4
// to 7) filter first; then the library reads the header and checks its
// checksum.  Blocks are walked by their size words: high bit set is a stored
// block, zero is the end mark, then the optional content checksum.  A block
// larger than the frame's block size, or one that the file ends inside, ends
// the walk (the frame is cut short); the blocks before it still count.
//
// Legacy frames have no header and no end mark: blocks of a size word and
// that many bytes, until the end of the file, the next magic, or a size word
// that cannot be a block (zero, larger than any block of 8 MiB can become,
// or past the end of the file, as the 4-byte length a kernel image appends).
//
// Sub-block runs: sub-blocks of 0x30000 plain bytes, then one shorter (or the
// run just stops after a full one), decoded as one linked stream; the run is
// the sub-blocks up to the first that does not decode to exactly the plain
// length its header gives.  So chance bytes after a run of full ones (a
// header-like word) are not taken into it.
//
// What it costs.  A candidate header is told from chance bytes by its first
// sub-block alone, before anything is decoded: the sequences of an LZ4 block
// are walked for their lengths and offsets, and chance bytes fail within a
// few (an offset reaching back past the start, a length past the end).
// Bytes made to pass that test for long, such as overlapping headers over
// valid sequences, meet the marks earlier walks left on the same sequences
// and jump along them, so a candidate walks at most about 3 x 128 sequences
// and makes one jump per 128 sequences of its first sub-block (at most about
// 520): the search is linear in the file, with at most about 900 steps per
// position in the worst case and a few instructions per position on bytes
// without LZ4.  A decode is paid only for a run that is then taken and
// searched past, so the decoding is bounded by the plain bytes of the runs
// found.  Frames and legacy frames cost a walk of their block sizes and are
// then searched past as well.
#include "dbtool/Finder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/LibraryState.h"
#include "codec/Lz4Binding.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez::dbtool {

namespace {

constexpr uint32_t FrameMagic = 0x184D2204;
constexpr uint32_t LegacyMagic = 0x184C2102;
constexpr uint32_t SkippableMagic = 0x184D2A50;  // low four bits free
constexpr uint32_t SkippableMask = 0xFFFFFFF0;
constexpr uint32_t StoredBit = 0x80000000;
constexpr int32_t LegacyBlockSize = 8 << 20;
// The shortest frame header: magic, FLG, BD, header checksum.
constexpr int64_t FrameHeaderMin = 7;
constexpr int64_t ProgressEvery = 64 << 20;

int64_t Bound(int64_t Plain) { return LZ4_COMPRESSBOUND(Plain); }

bool IsMagic(uint32_t Value) {
    return Value == FrameMagic || Value == LegacyMagic || (Value & SkippableMask) == SkippableMagic;
}

using TFrameContext = TLibraryState<LZ4F_dctx, Lz4FrameCreateDecompressionContext, Lz4FrameFreeDecompressionContext>;

class TFinder {
public:
    TFinder(const uint8_t* Bytes, int64_t Length) : Data(Bytes), Size(Length) {}

    std::vector<TFoundStream> Run(const TProgress& Progress) {
        std::vector<TFoundStream> Streams;
        int64_t NextReport = ProgressEvery;
        int64_t Position = 0;
        while (Position + 4 <= Size) {
            if (Progress && Position >= NextReport) {
                Progress(Position);
                NextReport = Position + ProgressEvery;
            }
            Position = NextCandidate(Position);
            if (Position + 4 > Size) break;
            TFoundStream Stream;
            const int64_t Next = TryAt(Position, Stream);
            if (Next < 0) {
                ++Position;
                continue;
            }
            Position = Next;
            if (Stream.End > Stream.Start) Streams.push_back(std::move(Stream));
        }
        if (Progress) Progress(Size);
        return Streams;
    }

private:
    // Whether a stream may begin at Position, from its first eight bytes:
    // a magic's last two bytes (4D 18 or 4C 18), or a sub-block header whose
    // length is 9 to 2^24 and whose plain length is below 2^18.  Positions
    // too near the end for eight bytes are left to TryAt.
    bool Candidate(int64_t Position) const {
        if (Position + 8 > Size) return true;
        const uint8_t* At = Data + Position;
        if (At[3] == 0x18 && (At[2] == 0x4D || At[2] == 0x4C)) return true;
        return At[3] == 0 && At[7] == 0 && At[2] <= 3 && At[6] <= 3 && (At[2] != 0 || At[1] != 0 || At[0] > 8);
    }

    // The first position from From that passes Candidate, or the end.  The
    // same test runs on sixteen positions at a time, so that bytes with
    // nothing in them cost a few instructions per sixteen.
    int64_t NextCandidate(int64_t From) const {
        int64_t Position = From;
#ifdef __SSE2__
        const __m128i Zero = _mm_setzero_si128();
        const __m128i Mark = _mm_set1_epi8(0x18);
        const __m128i Frame = _mm_set1_epi8(0x4D);
        const __m128i Legacy = _mm_set1_epi8(0x4C);
        const __m128i Three = _mm_set1_epi8(3);
        const __m128i Eight = _mm_set1_epi8(8);
        const auto Load = [this](int64_t At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At)); };
        const auto AtMost = [](__m128i Bytes, __m128i Limit) {
            return _mm_cmpeq_epi8(_mm_min_epu8(Bytes, Limit), Bytes);
        };
        while (Position + 8 + 16 <= Size) {
            const __m128i B0 = Load(Position), B1 = Load(Position + 1), B2 = Load(Position + 2);
            const __m128i B3 = Load(Position + 3), B6 = Load(Position + 6), B7 = Load(Position + 7);
            const __m128i Magic = _mm_and_si128(_mm_cmpeq_epi8(B3, Mark),
                                                _mm_or_si128(_mm_cmpeq_epi8(B2, Frame), _mm_cmpeq_epi8(B2, Legacy)));
            const __m128i Short =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(B2, Zero), _mm_cmpeq_epi8(B1, Zero)), AtMost(B0, Eight));
            const __m128i Header =
                _mm_andnot_si128(Short, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(B3, Zero), _mm_cmpeq_epi8(B7, Zero)),
                                                      _mm_and_si128(AtMost(B2, Three), AtMost(B6, Three))));
            const int Mask = _mm_movemask_epi8(_mm_or_si128(Magic, Header));
            if (Mask != 0) return Position + std::countr_zero(static_cast<unsigned>(Mask));
            Position += 16;
        }
#endif
        for (; Position + 4 <= Size; ++Position)
            if (Candidate(Position)) return Position;
        return Size;
    }

    // The stream at Position into Stream, and where the search goes on; or
    // -1 for chance bytes.  A skippable frame is passed over with an empty
    // Stream.
    int64_t TryAt(int64_t Position, TFoundStream& Stream) {
        const uint32_t Value = LoadLittle<uint32_t>(Data + Position);
        if (Value == FrameMagic) return TryFrame(Position, Stream) ? Stream.End : -1;
        if (Value == LegacyMagic) return TryLegacy(Position, Stream) ? Stream.End : -1;
        if ((Value & SkippableMask) == SkippableMagic) {
            if (Position + 8 > Size) return -1;
            const int64_t Length = LoadLittle<uint32_t>(Data + Position + 4);
            return Position + 8 + Length <= Size ? Position + 8 + Length : -1;
        }
        if (Value <= SubBlockHeaderSize || Value - SubBlockHeaderSize > MaxSubBlockPacked ||
            Position + SubBlockHeaderSize >= Size)
            return -1;
        const uint32_t Plain = LoadLittle<uint32_t>(Data + Position + 4);
        // The first sub-block of a run has nothing to copy from: its first
        // sequence must begin with literals.
        if (Plain == 0 || Plain > static_cast<uint32_t>(SubBlockSize) || (Data[Position + 8] >> 4) == 0) return -1;
        return TrySubBlocks(Position, Stream) ? Stream.End : -1;
    }

    static constexpr uint32_t MaxSubBlockPacked = static_cast<uint32_t>(LZ4_COMPRESSBOUND(SubBlockSize));

    bool TryFrame(int64_t Start, TFoundStream& Stream) {
        if (Start + FrameHeaderMin > Size) return false;
        const uint8_t Flags = Data[Start + 4];
        const uint8_t Descriptor = Data[Start + 5];
        if ((Flags >> 6) != 1 || (Flags & 0x02) != 0) return false;
        if ((Descriptor & 0x8F) != 0) return false;
        const int SizeId = (Descriptor >> 4) & 7;
        if (SizeId < 4) return false;
        const bool HasContentSize = Flags & 0x08;
        const bool HasDictionary = Flags & 0x01;
        const int64_t HeaderSize = FrameHeaderMin + (HasContentSize ? 8 : 0) + (HasDictionary ? 4 : 0);
        if (Start + HeaderSize > Size) return false;
        // The library has the last word on the header, its checksum included.
        if (!Frames) Frames = std::make_unique<TFrameContext>();
        Lz4FrameResetDecompressionContext(Frames->Get());
        LZ4F_frameInfo_t Info{};
        size_t Consumed = static_cast<size_t>(HeaderSize);
        if (Lz4FrameIsError(Lz4FrameGetFrameInfo(Frames->Get(), &Info, Data + Start, &Consumed)) ||
            Consumed != static_cast<size_t>(HeaderSize))
            return false;

        const bool Independent = Flags & 0x20;
        const int64_t BlockChecksum = (Flags & 0x10) ? 4 : 0;
        const int64_t ContentChecksum = (Flags & 0x04) ? 4 : 0;
        const auto BlockLimit = static_cast<int32_t>(int64_t{1} << (8 + 2 * SizeId));
        Stream.Kind = TStreamKind::Frame;
        Stream.Start = Start;
        int64_t At = Start + HeaderSize;
        for (;;) {
            if (At + 4 > Size) {
                Stream.CutShort = true;
                At = Size;
                break;
            }
            const uint32_t Word = LoadLittle<uint32_t>(Data + At);
            if (Word == 0) {
                At += 4;
                if (At + ContentChecksum > Size) {
                    Stream.CutShort = true;
                    At = Size;
                } else {
                    At += ContentChecksum;
                }
                break;
            }
            const int64_t Length = Word & ~StoredBit;
            if (Length > BlockLimit || At + 4 + Length + BlockChecksum > Size) {
                // A block that cannot be, or that the file ends inside: the
                // frame stops here, after its last whole block.
                Stream.CutShort = true;
                break;
            }
            TFoundChunk Chunk;
            Chunk.Offset = At + 4;
            Chunk.PackedSize = static_cast<int32_t>(Length);
            Chunk.PlainLimit = BlockLimit;
            Chunk.Type = ChunkPlainBlock;
            if (Word & StoredBit)
                Chunk.Fate = TChunkFate::Stored;
            else if (HasDictionary)
                Chunk.Fate = TChunkFate::Dictionary;
            Chunk.AfterPrevious = !Independent && !Stream.Chunks.empty();
            Stream.Chunks.push_back(Chunk);
            At += 4 + Length + BlockChecksum;
        }
        Stream.End = At;
        return true;
    }

    bool TryLegacy(int64_t Start, TFoundStream& Stream) {
        Stream.Kind = TStreamKind::LegacyFrame;
        Stream.Start = Start;
        int64_t At = Start + 4;
        while (At + 4 <= Size) {
            const uint32_t Length = LoadLittle<uint32_t>(Data + At);
            if (IsMagic(Length) || Length == 0 || Length > Bound(LegacyBlockSize) || At + 4 + Length > Size) break;
            TFoundChunk Chunk;
            Chunk.Offset = At + 4;
            Chunk.PackedSize = static_cast<int32_t>(Length);
            Chunk.PlainLimit = LegacyBlockSize;
            Chunk.Type = ChunkPlainBlock;
            Stream.Chunks.push_back(Chunk);
            At += 4 + Length;
        }
        // A magic with no block after it is chance bytes.
        if (Stream.Chunks.empty()) return false;
        Stream.End = At;
        return true;
    }

    // Whether a sub-block header of Length bytes and Plain plain bytes at the
    // given place can be one: it fits in the file, and its packed bytes could
    // make its plain bytes (LZ4 makes at most 255 plain bytes of a packed
    // byte, and a header claiming more is not worth a decode).
    bool HeaderFits(int64_t At, int64_t Length, int64_t Plain) const {
        if (Length <= SubBlockHeaderSize || Plain < 1 || Plain > SubBlockSize) return false;
        if (Length - SubBlockHeaderSize > Bound(Plain) || At + Length > Size) return false;
        return Plain <= MaxExpansion * (Length - SubBlockHeaderSize);
    }

    // Whether the packed bytes [Begin, End) are a block of the published LZ4
    // format that decodes, with nothing before it, to exactly Plain bytes:
    // every match copies from bytes already made, the last sequence is
    // literals only and ends exactly at End, the last match starts 12 bytes
    // or more before the end of the plain bytes and ends 5 or more before it.
    // Every compressor of the format writes its blocks so, and the library
    // decodes every such block.  Nothing is decoded: a sequence's bytes give
    // its lengths and offset, and literals are stepped over.
    //
    // The sequences from a given token are the same whichever candidate's
    // walk reaches it, so a walk leaves a mark every MarkSteps sequences: the
    // token MarkSteps sequences on, the plain bytes made in between, and the
    // fewest plain bytes that must already be made for the offsets in
    // between to be good.  A later walk that meets a mark goes straight to
    // its end when that end is short of the walk's own limits; every
    // sequence in between then passes the same checks, since positions and
    // plain counts only grow.
    bool FirstBlockConforms(int64_t Begin, int64_t End, int64_t Plain) {
        int64_t At = Begin;  // the next token
        int64_t Made = 0;
        int64_t MarkAt = At, MarkMade = 0, MarkNeed = 0;
        int Steps = 0;
        for (;;) {
            if (!Marks.empty()) {
                const TMark& Mark = Marks[static_cast<size_t>(At) & (Marks.size() - 1)];
                if (Mark.At == At && Mark.Next <= End - 8 && Made + Mark.Made <= Plain - 12 && Made >= Mark.Need) {
                    At = Mark.Next;
                    Made += Mark.Made;
                    MarkAt = At, MarkMade = Made, MarkNeed = 0, Steps = 0;
                    continue;
                }
            }
            if (At >= End) return false;
            const uint8_t Token = Data[At];
            int64_t Ip = At + 1;
            int64_t Literals = Token >> 4;
            if (Literals == 15) {
                for (uint8_t More = 255; More == 255; Literals += More) {
                    if (Ip >= End) return false;
                    More = Data[Ip++];
                }
            }
            if (Literals > End - Ip) return false;
            Ip += Literals;
            Made += Literals;
            if (Ip == End) return Made == Plain;
            // Not the last sequence: room for an offset and the last literals.
            if (Ip > End - 8 || Made > Plain - 12) return false;
            const int64_t Offset = LoadLittle<uint16_t>(Data + Ip);
            Ip += 2;
            if (Offset == 0 || Offset > Made) return false;
            MarkNeed = std::max(MarkNeed, Offset - (Made - MarkMade));
            int64_t Match = (Token & 15) + 4;
            if (Match == 19) {
                for (uint8_t More = 255; More == 255; Match += More) {
                    if (Ip >= End - 5) return false;
                    More = Data[Ip++];
                }
            }
            Made += Match;
            if (Made > Plain - 5) return false;
            At = Ip;
            if (++Steps == MarkSteps) {
                if (Marks.empty())
                    Marks.resize(std::bit_ceil(std::clamp<size_t>(static_cast<size_t>(Size), 2, MarkRing)));
                Marks[static_cast<size_t>(MarkAt) & (Marks.size() - 1)] =
                    TMark{MarkAt, At, static_cast<int32_t>(Made - MarkMade), static_cast<int32_t>(MarkNeed)};
                MarkAt = At, MarkMade = Made, MarkNeed = 0, Steps = 0;
            }
        }
    }

    // The run from Start, decoded one sub-block after the other into two
    // buffers in turn (a sub-block copies at most 65,535 bytes back, and the
    // one before it stays where it was decoded); it ends before the first
    // sub-block that fails, or after one shorter than 0x30000.  The first
    // sub-block is checked before any decode, so chance bytes cost a few
    // byte loads; a decode is only paid for a run that is then taken.
    bool TrySubBlocks(int64_t Start, TFoundStream& Stream) {
        const int64_t FirstLength = LoadLittle<uint32_t>(Data + Start);
        const int64_t FirstPlain = LoadLittle<uint32_t>(Data + Start + 4);
        if (!HeaderFits(Start, FirstLength, FirstPlain) ||
            !FirstBlockConforms(Start + SubBlockHeaderSize, Start + FirstLength, FirstPlain))
            return false;
        if (Halves.Length() < 2 * int64_t{SubBlockSize}) Halves.SetSize(2 * int64_t{SubBlockSize});
        const TDecodeState Decode;
        int64_t At = Start;
        int64_t Plain = 0;
        int Count = 0;
        while (At + SubBlockHeaderSize <= Size) {
            const int64_t Length = LoadLittle<uint32_t>(Data + At);
            const int64_t BlockPlain = LoadLittle<uint32_t>(Data + At + 4);
            if (!HeaderFits(At, Length, BlockPlain) || At - Start + Length > INT32_MAX ||
                Plain + BlockPlain > INT32_MAX)
                break;
            char* const Into = reinterpret_cast<char*>(Halves.Memory()) + (Count % 2) * SubBlockSize;
            const int Made = Lz4DecompressSafeContinue(
                Decode.Get(), reinterpret_cast<const char*>(Data + At + SubBlockHeaderSize), Into,
                static_cast<int>(Length - SubBlockHeaderSize), static_cast<int>(BlockPlain));
            if (Made != BlockPlain) break;
            ++Count;
            At += Length;
            Plain += BlockPlain;
            if (BlockPlain < SubBlockSize) break;
        }
        if (Count == 0) return false;
        Stream.Kind = TStreamKind::SubBlockRun;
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

    const uint8_t* const Data;
    const int64_t Size;
    std::unique_ptr<TFrameContext> Frames;
    TMemoryStream Halves;
    std::vector<TMark> Marks;
};

}  // namespace

std::vector<TFoundStream> FindStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress) {
    return TFinder(Data, Size).Run(Progress);
}

}  // namespace zeridez::dbtool
