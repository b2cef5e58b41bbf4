// Finding LZ4 data in a file: frames, legacy frames and sub-block runs, each
// one stream with its chunks, in file order and never nested.
//
// The finder walks structure only; it decodes nothing but a sub-block run
// (a run is only told from chance bytes by decoding it), and leaves
// every other chunk's fate to the verification.  A chunk that can never get a
// record (a stored block, a linked block, a block of a frame with a
// dictionary) is listed with its fate already set, so the report can say why.
//
// Cheap filters come first: a 32-bit load and a few compares per position,
// the frame header's own bits before the library checks its checksum, the
// sub-block header's bounds and then its first block's sequences before a
// decode.  Nothing is given up on: every position is tried, and the cost
// stays linear in the file whatever its bytes (Finder.cpp gives the bound).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec/Setting.h"

namespace zeridez::dbtool {

enum class TStreamKind : uint8_t { Frame, LegacyFrame, SubBlockRun, SquashfsImage };

// What became of a chunk; Pending until the verification has decided.
enum class TChunkFate : uint8_t {
    Pending,
    Kept,           // reproduces exactly: gets a record
    Stored,         // a stored block: nothing to recompress
    Linked,         // compressed after the block before it, which is not kept
    LinkedFast,     // linked at a fast level: the fast compressor's history cannot be rebuilt
    LinkedDiffers,  // linked, and no level rebuilds it from the plain bytes before it
    Differs,        // decodes, but was made another way
    Undecodable,    // the bytes do not decode as the block claims
    Dictionary,     // the frame needs a dictionary
    TooClose,       // the stream's signature would run past the end of the file
    Repeated,       // an earlier stream of the file has the same signature
    OutOfReach,     // starts too far from its stream's start for a record
    TooLarge,       // would reach past the encoder's input window
    StepFull,       // would push its encoder step's kept plain bytes past the limit
};

struct TFoundChunk {
    int64_t Offset = 0;  // first packed byte, from the start of the file
    int32_t PackedSize = 0;
    int32_t UnpackedSize = 0;  // sub-block runs: from the headers; blocks: once decoded
    int32_t PlainLimit = 0;    // most plain bytes the block may hold (its frame's block size)
    uint8_t Type = 0;          // chunk type of the record
    TChunkFate Fate = TChunkFate::Pending;
    // Once decided: the encoder's scan would keep its plain bytes for the
    // rebuild check.
    bool ScanKeepsPlain = false;
    uint8_t Part = 0;  // for a finder that tells: where in its stream the chunk is from
    // Compressed after the plain bytes of the chunk before it in its stream
    // (a linked frame's blocks after its first).
    bool AfterPrevious = false;
};

struct TFoundStream {
    TStreamKind Kind = TStreamKind::Frame;
    int64_t Start = 0;       // first byte of the stream (its magic, or its first sub-block)
    int64_t End = 0;         // one past its last byte
    bool CutShort = false;   // the file or the frame's structure ended inside it
    bool Continued = false;  // a piece of the stream before it, cut where its records could not reach
    // The setting its maker is known to use, tried first (squashfs images say
    // whether they were made with HC); and once decided, the setting of its
    // first kept chunk.
    std::optional<TSetting> Likely;
    std::optional<TSetting> Setting;
    // The start of an earlier stream of the file with the same bytes, or -1.
    int64_t CopyOf = -1;
    std::vector<TFoundChunk> Chunks;
};

// Called now and then with the bytes searched so far.
using TProgress = std::function<void(int64_t Done)>;

// Needs the LZ4 binding (frame headers, trial decodes); raises ELz4Missing
// without it.
std::vector<TFoundStream> FindStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress = {});

}  // namespace zeridez::dbtool
