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
// run just stops after a full one); the run counts only if it decodes as one
// linked stream to exactly the plain lengths its headers give.  Should the
// header walk have taken one sub-block too many (chance bytes after a run of
// full ones), the run is tried once more without it.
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
// Trial decodes of sub-block candidates may cost this many times the file's
// size (plus a fixed allowance) before the search stops trying them.
constexpr int64_t TrialBudgetFactor = 8;
constexpr int64_t TrialBudgetBase = 64 << 20;

int64_t Bound(int64_t Plain) { return LZ4_COMPRESSBOUND(Plain); }

bool IsMagic(uint32_t Value) {
    return Value == FrameMagic || Value == LegacyMagic || (Value & SkippableMask) == SkippableMagic;
}

class TFrameContext {
public:
    TFrameContext() : Context(Lz4FrameCreateDecompressionContext()) {
        if (!Context) throw std::bad_alloc();
    }
    ~TFrameContext() { Lz4FrameFreeDecompressionContext(Context); }
    TFrameContext(const TFrameContext&) = delete;
    TFrameContext& operator=(const TFrameContext&) = delete;
    LZ4F_dctx* Get() const { return Context; }

private:
    LZ4F_dctx* const Context;
};

class TFinder {
public:
    TFinder(const uint8_t* Bytes, int64_t Length)
        : Data(Bytes), Size(Length), TrialBudget(TrialBudgetBase + TrialBudgetFactor * Length) {}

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
            else if (!Independent && !Stream.Chunks.empty())
                Chunk.Fate = TChunkFate::Linked;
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

    // Headers of a run from Start: how many sub-blocks, their bytes, their
    // plain bytes.
    struct TRunShape {
        int32_t Count = 0;
        int64_t Packed = 0;
        int64_t Plain = 0;
        int64_t LastPacked = 0;
        int64_t LastPlain = 0;
    };

    TRunShape WalkRun(int64_t Start) const {
        TRunShape Shape;
        int64_t At = Start;
        while (At + SubBlockHeaderSize <= Size) {
            const int64_t Length = LoadLittle<uint32_t>(Data + At);
            const int64_t Plain = LoadLittle<uint32_t>(Data + At + 4);
            if (Length <= SubBlockHeaderSize || Plain < 1 || Plain > SubBlockSize) break;
            if (Length - SubBlockHeaderSize > Bound(Plain) || At + Length > Size) break;
            // LZ4 makes at most 255 plain bytes of a packed byte; a header
            // claiming more is chance bytes, and not worth a buffer.
            if (Plain > MaxExpansion * (Length - SubBlockHeaderSize)) break;
            if (Shape.Packed + Length > INT32_MAX || Shape.Plain + Plain > INT32_MAX) break;
            ++Shape.Count;
            Shape.Packed += Length;
            Shape.Plain += Plain;
            Shape.LastPacked = Length;
            Shape.LastPlain = Plain;
            At += Length;
            if (Plain < SubBlockSize) break;
        }
        return Shape;
    }

    bool Decodes(int64_t Start, int64_t Packed, int64_t Plain) {
        if (TrialBudget <= 0) return false;
        TrialBudget -= Packed + Plain;
        const TChunkResult Result = DecompressSubBlocks(Data + Start, static_cast<int32_t>(Packed), Trial);
        return Result.Success && Result.UnpackedSize == Plain && Result.PackedSize == Packed;
    }

    bool TrySubBlocks(int64_t Start, TFoundStream& Stream) {
        TRunShape Shape = WalkRun(Start);
        if (Shape.Count == 0) return false;
        bool Good = Decodes(Start, Shape.Packed, Shape.Plain);
        if (!Good && Shape.Count > 1) {
            Shape.Packed -= Shape.LastPacked;
            Shape.Plain -= Shape.LastPlain;
            Good = Decodes(Start, Shape.Packed, Shape.Plain);
        }
        if (!Good) return false;
        Stream.Kind = TStreamKind::SubBlockRun;
        Stream.Start = Start;
        Stream.End = Start + Shape.Packed;
        TFoundChunk Chunk;
        Chunk.Offset = Start;
        Chunk.PackedSize = static_cast<int32_t>(Shape.Packed);
        Chunk.UnpackedSize = static_cast<int32_t>(Shape.Plain);
        Chunk.PlainLimit = Chunk.UnpackedSize;
        Chunk.Type = ChunkSubBlocks;
        Stream.Chunks.push_back(Chunk);
        return true;
    }

    const uint8_t* const Data;
    const int64_t Size;
    int64_t TrialBudget;
    std::unique_ptr<TFrameContext> Frames;
    TMemoryStream Trial;
};

}  // namespace

std::vector<TFoundStream> FindStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress) {
    return TFinder(Data, Size).Run(Progress);
}

}  // namespace zeridez::dbtool
