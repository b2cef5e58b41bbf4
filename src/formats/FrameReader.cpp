/*
 * Finds LZ4 frames by their magic and turns each into a stream with one chunk per block, without
 * decoding a block. NextCandidate narrows the file to positions that hold a frame or skippable
 * magic; TryAt then steps over a skippable frame, or hands a real one to TryFrame, which checks
 * the header and follows the block sizes. The library context is the only state that lasts from
 * one trial to the next.
 */
#include "formats/FrameReader.h"

#include "codec/Chunk.h"
#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"
#include "formats/CandidateScan.h"

namespace zeridez {

const TFormat FrameFormat{"frame", "frames", true, false, &MakeReader<TFrameReader>};

namespace {

// The frame magic and the skippable ones share their upper half.
constexpr uint32_t HighHalf = 0xFFFF0000;
// NextCandidate's single masked search stands for both kinds of magic only as long as this holds.
static_assert((SkippableMagic & HighHalf) == (FrameMagic & HighHalf));

}  // namespace

int64_t TFrameReader::NextCandidate(int64_t From, int64_t Limit) {
    for (int64_t At = NextMagic(FData, From, Limit, FSize, FrameMagic & HighHalf, HighHalf); At < Limit;
         At = NextMagic(FData, At + 1, Limit, FSize, FrameMagic & HighHalf, HighHalf)) {
        const uint32_t Value = LoadLittle<uint32_t>(FData + At);
        // A match of the upper half alone proves nothing, so the full word decides before a
        // position is named.
        if (Value == FrameMagic || (Value & SkippableMask) == SkippableMagic) return At;
    }
    return Limit;
}

int64_t TFrameReader::TryAt(int64_t Position, TFoundStream& Stream) {
    if (Position + 4 > FSize) return -1;
    const uint32_t Value = LoadLittle<uint32_t>(FData + Position);
    if (Value == FrameMagic) return TryFrame(Position, Stream) ? Stream.End : -1;
    if ((Value & SkippableMask) == SkippableMagic) {
        if (Position + 8 > FSize) return -1;
        // Held in 64 bits, so the sums below cannot wrap. Stream stays empty and the walk goes on
        // after the contents: a skippable frame at 100 with length 20 resumes at 128.
        const int64_t Length = LoadLittle<uint32_t>(FData + Position + 4);
        return Position + 8 + Length <= FSize ? Position + 8 + Length : -1;
    }
    return -1;
}

bool TFrameReader::TryFrame(int64_t Start, TFoundStream& Stream) {
    if (Start + FrameHeaderMin > FSize) return false;
    const uint8_t Flags = FData[Start + 4];
    const uint8_t Descriptor = FData[Start + 5];
    if ((Flags >> FrameVersionShift) != FrameVersion || (Flags & FrameFlagReserved) != 0) return false;
    if ((Descriptor & FrameDescriptorReserved) != 0) return false;
    const int SizeId = (Descriptor >> 4) & 7;
    if (SizeId < MinBlockSizeId) return false;
    const bool HasContentSize = Flags & FrameFlagContentSize;
    const bool HasDictionary = Flags & FrameFlagDictionaryId;
    const int64_t HeaderSize =
        FrameHeaderMin + (HasContentSize ? FrameContentSizeSize : 0) + (HasDictionary ? FrameDictionaryIdSize : 0);
    if (Start + HeaderSize > FSize) return false;
    // The library has the last word on the header, its checksum included.
    if (!FContext) FContext = std::make_unique<TFrameContext>();
    // All trials share one context, so whatever an earlier header left in it has to be cleared
    // first.
    Lz4FrameResetDecompressionContext(FContext->Get());
    LZ4F_frameInfo_t Info{};
    size_t Consumed = static_cast<size_t>(HeaderSize);
    // The library must have used exactly the bytes that the flags add up to; otherwise the first
    // block's size word would be read from the wrong place.
    if (Lz4FrameIsError(Lz4FrameGetFrameInfo(FContext->Get(), &Info, FData + Start, &Consumed)) ||
        Consumed != static_cast<size_t>(HeaderSize))
        return false;

    const bool Independent = Flags & FrameFlagIndependent;
    const int64_t BlockChecksum = (Flags & FrameFlagBlockChecksum) ? FrameChecksumSize : 0;
    const int64_t ContentChecksum = (Flags & FrameFlagContentChecksum) ? FrameChecksumSize : 0;
    const int32_t BlockLimit = FrameBlockSize(SizeId);
    Stream.Kind = &FrameFormat;
    Stream.Start = Start;
    int64_t At = Start + HeaderSize;
    for (;;) {
        // Too few bytes are left for a size word, so the rest of the file is counted as part of
        // the cut frame.
        if (At + FrameBlockFieldSize > FSize) {
            Stream.CutShort = true;
            At = FSize;
            break;
        }
        const uint32_t Word = LoadLittle<uint32_t>(FData + At);
        if (Word == 0) {
            At += FrameBlockFieldSize;
            if (At + ContentChecksum > FSize) {
                Stream.CutShort = true;
                At = FSize;
            } else {
                At += ContentChecksum;
            }
            break;
        }
        // The top bit is only the stored mark: 0x80000010 is a stored block of 16 bytes.
        const int64_t Length = Word & ~StoredBlockBit;
        if (Length > BlockLimit || At + FrameBlockFieldSize + Length + BlockChecksum > FSize) {
            // A block that cannot be, or that the file ends inside: the
            // frame stops here, after its last whole block.
            Stream.CutShort = true;
            break;
        }
        TFoundChunk Chunk;
        Chunk.Offset = At + FrameBlockFieldSize;
        Chunk.PackedSize = static_cast<int32_t>(Length);
        Chunk.PlainLimit = BlockLimit;
        Chunk.Type = ChunkPlainBlock;
        // Stored is tested first, so a stored block counts as stored even in a frame with a
        // dictionary. A block that is neither stays Pending for the verification.
        if (Word & StoredBlockBit)
            Chunk.Fate = TChunkFate::Stored;
        else if (HasDictionary)
            Chunk.Fate = TChunkFate::Dictionary;
        Chunk.AfterPrevious = !Independent && !Stream.Chunks.empty();
        Stream.Chunks.push_back(Chunk);
        At += FrameBlockFieldSize + Length + BlockChecksum;
    }
    Stream.End = At;
    return true;
}

}  // namespace zeridez
