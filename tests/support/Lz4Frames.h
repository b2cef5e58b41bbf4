// LZ4 frames and legacy frames made by liblz4 itself (its frame API, its
// block calls), for the tests of the database tool.
#pragma once

#include <lz4frame.h>

#include <string>
#include <vector>

#include "support/Fixture.h"

namespace zeridez::fixture {

struct TFrameMode {
    const char* Name = "";
    LZ4F_blockSizeID_t BlockSize = LZ4F_max64KB;
    bool Linked = false;
    bool BlockChecksum = false;
    bool ContentSize = false;
    bool ContentChecksum = false;
    unsigned Dictionary = 0;  // written into the header; 0 is none
    int Level = 12;
    bool FavorDecompression = false;
    bool AutoFlush = false;  // for StreamedFrame: each call's bytes compressed at once
};

// Plain as one frame from LZ4F_compressFrame.
TBytes Frame(const TBytes& Plain, const TFrameMode& Mode = {});

// Plain as one frame from LZ4F_compressBegin, LZ4F_compressUpdate of
// Update bytes at a time, each piece copied first into one input buffer that
// every call reuses (as the lz4 tool reads its input, a block at a time), and
// LZ4F_compressEnd.
TBytes StreamedFrame(const TBytes& Plain, size_t Update, const TFrameMode& Mode = {});

// What the lz4 tool makes of Plain with Options ("-1 -BD -B4"); throws
// std::runtime_error where it fails (scripts/deps.sh installs it).
TBytes Lz4Tool(const TBytes& Plain, const std::string& Options);

// Plain bytes of one block of the mode's size.
size_t BlockBytes(LZ4F_blockSizeID_t Id);

// A legacy frame: the magic, then per piece a 32-bit size and the piece's
// LZ4_compress_HC block at Level.
TBytes LegacyFrame(const std::vector<TBytes>& Pieces, int Level = 12);

// One block of a frame or a legacy frame as it stands, with the plain bytes
// it decodes to (for a linked frame, after the plain bytes before it).
struct TFrameBlock {
    TBytes Packed;  // the block's bytes, without size field and checksum
    TBytes Plain;
    bool Stored = false;    // kept as it is by the compressor
    size_t PlainStart = 0;  // where its plain bytes begin in the frame's
};

// The blocks of one LZ4 frame or legacy frame at the start of Bytes, decoded
// with liblz4; throws std::runtime_error on bytes that are neither.
std::vector<TFrameBlock> FrameBlocks(const TBytes& Bytes);

TBytes Concat(const std::vector<TBytes>& Parts);
void PutLe32(TBytes& Out, uint32_t Value);

}  // namespace zeridez::fixture
