// The keep rule: which chunks found in the input the encoder stores decoded.
//
// A chunk goes through two gates.  First it is taken: its record is held
// against what LZ4 can make (at most MaxExpansion plain bytes per packed
// byte, Lz4Format.h) and it is decoded; a sub-block chunk must also be cut where the
// recompression cuts, and only a chunk whose type names a setting is ever
// rebuilt.  Then its plain bytes are compressed again with that setting,
// exactly as the decoder will compress them, and it is kept only if that
// gives back its packed bytes byte for byte.
//
// What a type byte names depends on the file its record came from: in a
// `.zlm` stream only types 1 and 2 (level 12) name a setting, and every other
// type is a plain block that is never rebuilt; in a `.zlx` stream every type
// of the setting table does.  The caller reads the type
// with `RecordSetting` and hands the setting on, so no call guesses.
// The encoder's scan and verification, zeridez-db's `add` (which predicts the
// encoder's verdict) and the benchmarks' row pool all call these two
// functions, so the three agree by construction.
//
// The encoder also takes its input in steps, and a step bounds what it can
// take: a chunk must end within the step's input, and the decoded bytes a
// step keeps for verification have a limit.  zeridez-db must apply the same
// bounds without including the encoder, and the database describes streams,
// not how the input is cut; so the bounds live here, beside the rule they
// limit, as constants and as the one function that places a chunk in a step.
#pragma once

#include <cstdint>

#include <optional>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Format.h"
#include "codec/Setting.h"

namespace zeridez {

// Input bytes per encoder step; a raw block holds at most this many.
constexpr int32_t WindowStep = 0x4000000;
// A step's input: its own WindowStep bytes and the next WindowStep, in which
// a chunk that begins in the step may end.
constexpr int64_t StepInputSize = 2 * int64_t{WindowStep};
// A step's decoded bytes kept for verification stay below this (the rows'
// decoded offsets were 32-bit cells of the container's stream table): a
// chunk whose kept bytes would pass it gets no row.
constexpr int64_t StepScratchLimit = int64_t{1} << 32;

// Where the encoder's scan takes a chunk that begins at input offset Start:
// in the step it begins in, and one that begins right on a step's end in the
// step before (the scan's window end is inclusive).
struct TStepPlace {
    int64_t Step = 0;  // index of the step; its input begins at Step x WindowStep
    int64_t Into = 0;  // where the chunk begins in that step's input, 0 to WindowStep
    // Whether PackedSize bytes from there end within the step's input.
    bool Holds(int64_t PackedSize) const { return Into + PackedSize <= StepInputSize; }
};
TStepPlace StepPlaceOf(int64_t Start);

// What taking a chunk made of it.
enum class TTakeVerdict : uint8_t {
    NoRow,      // does not decode as its record says: its bytes stay raw
    Rejected,   // decodes, but the decoder could never rebuild it: a row whose plain bytes are dropped
    Candidate,  // decodes, and its plain bytes go on to the rebuild check
};

struct TTakenChunk {
    TTakeVerdict Verdict = TTakeVerdict::NoRow;
    int32_t PackedSize = 0;    // input bytes the chunk occupies
    int32_t UnpackedSize = 0;  // plain bytes, at the start of the buffer
    // Plain bytes the rebuild check needs kept: a candidate's, else none.
    int64_t KeptBytes() const { return Verdict == TTakeVerdict::Candidate ? UnpackedSize : 0; }
};

// How a stream's chunk types read: a `.zlm` stream's with level 12 alone (types
// 1 and 2), a `.zlx` stream's with the setting table.
enum class ETypeTable : uint8_t { Level12, Settings };

// How a stream's plain block records read their plain size (Chunk.h): a
// `.zlm` stream's as exact, a `.zlx` stream's as a bound.
constexpr EPlainSize PlainSizeRule(ETypeTable Table) {
    return Table == ETypeTable::Settings ? EPlainSize::AtMost : EPlainSize::Exact;
}

// The setting that chunk type Type names in Table; none for a type that is
// never rebuilt there.
std::optional<TSetting> RecordSetting(TTypeCode Type, ETypeTable Table);

// Takes the chunk that a record (PackedSize, UnpackedSize, its setting) places
// at Packed, with Available bytes readable there (the rest of the step's
// input, or of the file), decoding it into Buffer.  A plain block must decode
// to exactly the record's size, or with Size AtMost to at most that size
// (which then only says how much room the decode gets); either way a negative
// size or one past MaxExpansion fails it before anything is allocated.  A
// sub-block chunk reports its own plain total whatever Size says, and its
// record's size is only a hint for the buffer, clamped to what its packed
// bytes can hold.  A linked or replayed block decodes after
// Dictionary (plain bytes outside the buffer; the last LinkedDictionarySize
// count), every other chunk ignores it.  A chunk without a setting is
// decoded as a plain block and rejected.  Failures inside (library, unset
// entry point, memory) reach the caller.
TTakenChunk TakeChunk(const uint8_t* Packed, int64_t Available, int32_t PackedSize, int32_t UnpackedSize,
                      const std::optional<TSetting>& Setting, TDictionary Dictionary, TMemoryStream& Buffer,
                      EPlainSize Size = EPlainSize::Exact);

// Whether compressing the PlainSize bytes at Plain with Setting (after
// Dictionary for a linked one) gives back exactly the PackedSize bytes at
// Packed.  A sub-block chunk is compared sub-block by sub-block as it is
// made, so one made another way costs only its sub-blocks up to the first
// that differs.  Buffer holds the recompression; any failure inside
// (library, unset entry point, memory) means no.
bool Rebuilds(const TSetting& Setting, TDictionary Dictionary, const uint8_t* Plain, int32_t PlainSize,
              const uint8_t* Packed, int32_t PackedSize, TMemoryStream& Buffer) noexcept;

}  // namespace zeridez
