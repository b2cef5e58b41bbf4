// What the LZ4 formats fix, named once: the frame and legacy-frame layouts,
// the block-size table, the stored-block bit and the limits of a block
// (its largest input, its worst case, its end, its expansion and its window).
//
// Everything here is a fact of LZ4's own formats and of its block function's
// contract, not a choice of this program: the readers of the formats layer
// find streams by these values, and the codec makes frames and bounds its
// buffers by them.  A value that this program chooses (the sub-block size,
// the level of the unmarked container) lives with the code that chooses it.
#pragma once

#include <cstdint>

namespace zeridez {

// A frame: magic, FLG, BD, optional 8-byte content size, optional 4-byte
// dictionary id, header checksum; then blocks of a 32-bit word (the packed
// length, with StoredBlockBit set for a block stored as it is; 0 ends the
// frame), the block, an optional 4-byte block checksum; then an optional
// 4-byte content checksum.
constexpr uint32_t FrameMagic = 0x184D2204;
// The shortest frame header: magic, FLG, BD, header checksum.
constexpr int64_t FrameHeaderMin = 7;
constexpr uint32_t StoredBlockBit = 0x80000000u;
constexpr int64_t FrameBlockFieldSize = 4;
constexpr int64_t FrameChecksumSize = 4;
constexpr int64_t FrameContentSizeSize = 8;
constexpr int64_t FrameDictionaryIdSize = 4;

// FLG: version 01 in the top two bits, then independent blocks, block
// checksum, content size, content checksum, a reserved bit, dictionary id.
constexpr uint8_t FrameVersionShift = 6;
constexpr uint8_t FrameVersion = 1;
constexpr uint8_t FrameFlagIndependent = 0x20;
constexpr uint8_t FrameFlagBlockChecksum = 0x10;
constexpr uint8_t FrameFlagContentSize = 0x08;
constexpr uint8_t FrameFlagContentChecksum = 0x04;
constexpr uint8_t FrameFlagReserved = 0x02;
constexpr uint8_t FrameFlagDictionaryId = 0x01;
// BD: the block-size id in bits 4-6; every other bit is reserved.
constexpr uint8_t FrameDescriptorReserved = 0x8F;

// The block-size ids 4 to 7: 64 KiB, 256 KiB, 1 MiB and 4 MiB.
constexpr int MinBlockSizeId = 4;
constexpr int MaxBlockSizeId = 7;
constexpr int32_t FrameBlockSize(int SizeId) { return int32_t{1} << (8 + 2 * SizeId); }
constexpr int32_t MaxFrameBlock = FrameBlockSize(MaxBlockSizeId);

// A legacy frame: the magic, then blocks of a 32-bit packed length and the
// block, each of at most LegacyBlockSize plain bytes; it ends where the file
// does or at a word that is no block's length.
constexpr uint32_t LegacyMagic = 0x184C2102;
constexpr int32_t LegacyBlockSize = 8 << 20;

// Skippable frames: magics 0x184D2A50 to 0x184D2A5F, a 32-bit length, data.
constexpr uint32_t SkippableMagic = 0x184D2A50;
constexpr uint32_t SkippableMask = 0xFFFFFFF0;

// A block: the largest plain input the block function takes, and the most
// its packed bytes can take for Count plain bytes (0 past that input), as
// lz4.h's LZ4_COMPRESSBOUND.
constexpr int64_t MaxBlockInput = 0x7E000000;
constexpr int64_t CompressBound(int64_t Count) {
    return Count < 0 || Count > MaxBlockInput ? 0 : Count + Count / 255 + 16;
}
// A block is a run of sequences: a token (the literal count in its high 4
// bits, the match length minus MinMatch in its low 4, either at
// TokenLengthMore followed by bytes that each add their value, up to the
// first below LengthByteMore), the literals, a 2-byte little-endian offset
// and the match's own length bytes; the last sequence holds literals only.
constexpr int TokenLengthMore = 15;
constexpr int LengthByteMore = 255;
constexpr int MatchOffsetSize = 2;
constexpr int MinMatch = 4;
// Every block ends in at least this many literals, so a match that ends
// within them was cut short by the block's end.
constexpr int32_t LastLiterals = 5;
// One packed byte turns into at most this many plain bytes; a record or a
// header claiming more cannot be genuine, and is not worth a buffer that
// large.
constexpr int64_t MaxExpansion = 255;
// A match refers at most WindowSize - 1 bytes back: the plain bytes a block
// may copy from, before it or within it.
constexpr int32_t WindowSize = 0x10000;

}  // namespace zeridez
