// What the format readers find in a file: LZ4 streams, each with its chunks,
// and what becomes of each chunk once it is decided.
//
// A reader walks structure only and leaves every chunk's fate to the
// verification, except for a chunk that can never get a record (a stored
// block, a block of a frame with a dictionary): that one is listed with its
// fate already set, so the report can say why.  A stream's Kind is the row of
// the format that found it (FormatReader.h), which also gives its name in the
// reports.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec/Setting.h"

namespace zeridez {

struct TFormat;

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
constexpr size_t FateCount = static_cast<size_t>(TChunkFate::StepFull) + 1;

struct TFoundChunk {
    int64_t Offset = 0;  // first packed byte, from the start of the file
    int32_t PackedSize = 0;
    int32_t UnpackedSize = 0;  // sub-block runs: from the headers; blocks: once decoded
    int32_t PlainLimit = 0;    // most plain bytes the block may hold (its frame's block size)
    TTypeCode Type = 0;        // chunk type of the record
    TChunkFate Fate = TChunkFate::Pending;
    // Once decided: the encoder's scan would keep its plain bytes for the
    // rebuild check.
    bool ScanKeepsPlain = false;
    uint8_t Part = 0;  // for a reader that tells: where in its stream the chunk is from
    // Compressed after the plain bytes of the chunk before it in its stream
    // (a linked frame's blocks after its first).
    bool AfterPrevious = false;
};

struct TFoundStream {
    const TFormat* Kind = nullptr;  // the format that found it
    int64_t Start = 0;              // first byte of the stream (its magic, or its first sub-block)
    int64_t End = 0;                // one past its last byte
    bool CutShort = false;          // the file or the stream's structure ended inside it
    bool Continued = false;         // a piece of the stream before it, cut where its records could not reach
    // Holds its bytes against the streams of other readers, but is no stream
    // of the file: a squashfs image without an LZ4 block.  Such a stream has
    // no chunks and does not outlive the merge of the readers' streams.
    bool HoldsOnly = false;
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

}  // namespace zeridez
