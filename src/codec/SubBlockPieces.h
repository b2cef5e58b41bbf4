// Sub-block chunks compressed piece by piece.
//
// A sub-block chunk is one linked LZ4 stream (codec/Chunk.h), but at level 12
// a block's packed bytes depend only on the block itself and on the 64 KiB of
// plain bytes before it: the parser cuts every match candidate farther back
// than the largest distance a match can have, the hash chains hold every
// position of that window whoever inserted it, and the pattern analysis stops
// at the same limit.  So sub-block k >= 1, compressed alone by a state that
// was handed the `PieceDictionarySize` plain bytes before it as a dictionary,
// gives the bytes the linked stream gives it, provided dictionary and block
// lie back to back in memory (as a chunk's plain bytes do), so that the
// library sees one prefix and not an external dictionary.  Sub-block 0 is
// compressed from a fresh state, as the linked stream's first block is.
//
// A piece is then a job of its own: pieces of one chunk may be compressed on
// any threads, in any order, and the chunk is its pieces back to back, each
// with its sub-block header.  The time of a piece is the time of its own
// bytes, whereas the linked stream's backward count on a long run of one byte
// reaches to the start of the stream, which makes long runs quadratic there.
//
// That equality is a property of the library's parser, not of the format, so
// it is checked against the library that is bound: SubBlockPiecesAgree runs a
// fixed vector both ways, and a program compresses pieces only behind a
// TPieceSwitch that said yes; otherwise it compresses the chunk as one stream
// with CompressSubBlocks, which is always right.  The containers are the same
// either way.
#pragma once

#include <cstdint>
#include <mutex>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Format.h"

namespace zeridez {

// Plain bytes before a sub-block that its piece is compressed after; the
// library's window (its largest match distance is one byte less).
constexpr int32_t PieceDictionarySize = WindowSize;

// Sub-blocks of a chunk of PlainSize plain bytes; 0 for PlainSize <= 0.
int32_t SubBlockCount(int32_t PlainSize);

// Plain bytes of sub-block Index of such a chunk; Index must be one of its
// sub-blocks.
int32_t SubBlockPlain(int32_t PlainSize, int32_t Index);

// Room that CompressSubBlockPiece needs for sub-block Index: its header and
// the library's worst case for its plain bytes.
int64_t SubBlockPieceBound(int32_t PlainSize, int32_t Index);

// Sub-block Index of the sub-block chunk of the PlainSize plain bytes at
// Plain, header included, written at Dest, which has Capacity bytes of room.
// The result is the piece's length, header and packed bytes; it is exactly
// the Index-th sub-block of CompressSubBlocks(Plain, PlainSize).  An Index that
// is no sub-block of the chunk, or a Capacity below SubBlockPieceBound, raises
// ERangeError; a block the library refuses raises ERecompressError.
int32_t CompressSubBlockPiece(const uint8_t* Plain, int32_t PlainSize, int32_t Index, uint8_t* Dest, int64_t Capacity);

// The same piece at the start of a growable buffer, grown as needed.
int32_t CompressSubBlockPiece(const uint8_t* Plain, int32_t PlainSize, int32_t Index, TMemoryStream& Buffer);

// True if the ExpectedSize bytes at Expected begin with sub-block Index of
// that chunk, header included: Expected points at where the chunk found in
// the input holds that sub-block, and whatever follows it there is not looked
// at.  The piece is made in Buffer.
bool SubBlockPieceMatches(const uint8_t* Plain, int32_t PlainSize, int32_t Index, const uint8_t* Expected,
                          int64_t ExpectedSize, TMemoryStream& Buffer);

// True if the ExpectedSize bytes at Expected are that chunk's pieces back to
// back and nothing more: the chunk as the linked stream would make it.  Each
// piece is compared once made, and the first that differs ends the work.
bool SubBlockPiecesMatchChunk(const uint8_t* Plain, int32_t PlainSize, const uint8_t* Expected, int64_t ExpectedSize,
                              TMemoryStream& Buffer);

// Compresses a fixed vector through the binding as one linked stream and as
// pieces, and says whether every piece equals its sub-block of the stream.
// The vector is built for the edges where a library could tell the two apart:
// runs of one byte across sub-block edges and dictionary edges, short and
// window-long periods, and copies from the far end of the window.  It costs
// some hundredths of a second.  Raises what the codec raises (ELz4Missing
// without a library).
bool SubBlockPiecesAgree();

// Whether a program compresses sub-blocks as pieces.  A mode's state holds
// one; its verification or rebuild asks Pieces() before it cuts a chunk of
// two or more sub-blocks into piece jobs, and compresses the chunk as one
// stream when the answer is no.  The first question runs the self-check once
// (a run that meets no such chunk pays nothing for it), any thread may ask,
// and the answer stays for the life of the switch, that is of one run with
// one bound library.  A self-check that fails in any way answers no.
class TPieceSwitch {
public:
    enum class EMode { Checked, Off, On };

    // Checked asks the library; Off and On answer without asking (tests, and
    // a program told not to split).
    explicit TPieceSwitch(EMode Mode = EMode::Checked) : FMode(Mode) {}
    TPieceSwitch(const TPieceSwitch&) = delete;
    TPieceSwitch& operator=(const TPieceSwitch&) = delete;

    bool Pieces();

private:
    const EMode FMode;
    std::once_flag FChecked;
    bool FAgrees = false;
};

}  // namespace zeridez
