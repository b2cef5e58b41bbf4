// LZ4 settings: how a chunk's packed bytes were made, and the one place that
// maps a setting to its type byte, its name and its library calls.
//
// A setting is a form (one plain LZ4 block, or a sub-block chunk: one linked
// stream cut every SubBlockSize plain bytes, headers as in Chunk.h), a mode
// and the mode's parameter: LZ4 HC at a level, HC with
// favor-decompression-speed, linked HC (the block compressed after the 64 KiB
// of plain bytes before it, loaded as a dictionary, the block in a buffer of
// its own or right behind the dictionary), the fast compressor at an
// acceleration, or a fixed-output block (the library filling one 4 KiB
// cluster, fast or at an HC level).  Setting.cpp holds one table of families, a family being a
// form and a mode over a range of parameters; each row gives its type bytes,
// its name, its library call and its place in the search, and everything
// here reads the table.  A new setting is a mode and one row (and the line
// of its recorded bytes in ReferenceVectors.cpp, whose vectors follow the
// table by themselves).
//
// The type byte.  Databases and containers carry a setting as one byte, whose
// meaning never changes once a file may carry it:
//
//   0x00          ChunkRejected: no setting
//   0x01, 0x02    HC at level 12 (CompressionLevel), a sub-block chunk and a
//                 plain block; level 12 is always written so
//   0x03          fixed output into FixedOutputTarget, the fast compressor
//   0x04..0x0F    fixed output into FixedOutputTarget, HC levels 1..12
//   0x10..0x1E    fast from a fresh stream at accelerations 1..15: the
//                 frame API's levels 2 and below (acceleration 1, and one
//                 more per level under 0 as the lz4 tool's --fast=N), the
//                 accelerations producers use; fifteen is what fits below
//                 the escape
//   0x1F          reserved as an escape (below)
//   0x20..0xFF    seven families of 32 types, the family in the high 3 bits
//                 and the level, or the acceleration minus 1, in the low 5:
//                 0x20 HC, 0x40 sub-block HC, 0x60 favor decompression speed
//                 (10..12), 0x80 linked HC, 0xA0 linked HC contiguous, 0xC0
//                 fast, 0xE0 sub-block fast; 0x20, 0x2D..0x3F and the like
//                 outside a family's range are no setting
//
// The families are all taken, so the settings that came next took the free
// types of family 0 where a row fits (the fixed-output cluster rows and the
// fresh-stream fast row above), and the rest go behind the escape 0x1F: a
// format that carries them writes 0x1F and a second byte laid out as the
// first (families of 32 in the high 3 bits).  Here such a type is the
// 16-bit TTypeCode 0x1F00 + the second byte; every other type is its byte.
//
//   0x1F 0x20..0x3F   fast at accelerations 1..32, replayed: the later
//                     blocks of a linked frame at a fast level, rebuilt by
//                     compressing the blocks of its history first (below),
//                     all in one buffer, as the frame API compresses a
//                     frame it is handed whole or buffers itself
//   0x1F 0x40..0x5F   the same with each block in a buffer of its own after
//                     the 64 KiB saved from the blocks before it, as the
//                     lz4 tool compresses (LZ4_saveDict between blocks)
//   0x1F 0x60..0x7F   0x1F 0x20 after a longer warm-up (below)
//   0x1F 0x80..0x9F   0x1F 0x40 after a longer warm-up
//   0x1F 0x01         a stored block: its packed bytes are its plain bytes,
//                     rebuilt as they are; a frame stores a block that
//                     does not shrink.  It stands in the container as a row
//                     so that a linked block after it has it as its
//                     dictionary, and a replayed one in its history.
//   0x1F 0x02         the same, the first block of its stream: a replayed
//                     block's history may begin with it
//   0x1F 0xA1..0xAC   fixed output at HC levels 1..12, reading ahead: the
//                     call was handed more plain bytes than it consumed, and
//                     its last choices depend on them; the block's plain
//                     bytes are followed by up to FixedOutputAhead bytes that
//                     come after it in its stream, and the call is handed
//                     them all (below)
//
// 0x1F followed by anything else names no setting, nor does a TTypeCode
// without a byte of its own or behind the escape.  A table row that claims a
// type another row claims, 0x00 or 0x1F itself does not compile.
//
// A replayed block's history is what its compressor had seen: the stream's
// blocks before it, each compressed in turn on a fresh stream, the block
// last.  Its whole history would make rebuilding a long frame quadratic, but
// the fast compressor forgets: its table holds positions of the last 64 KiB,
// refreshed as it goes, so blocks compressed after a warm-up of the blocks
// just before give the same bytes.  ReplayHistory says which blocks a
// replayed block's history is, from the types and sizes of the blocks before
// it; the encoder, the decoder and zeridez-db's add all take it from there.
// Buffers as in Chunk.h: every operation writes at the start of a caller's
// buffer, grown to at least the worst case of the block before the library is
// called, and the same plain bytes (and dictionary) give the same packed
// bytes whatever the buffer held before.  Library states are made for one
// call and fully reset before every use, so a state kept across calls would
// make the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"

namespace zeridez {

enum class ESettingForm : uint8_t { PlainBlock, SubBlocks };

enum class ESettingMode : uint8_t {
    HC,                    // LZ4 HC at Parameter
    HCFavorDecompression,  // HC at Parameter (10..12) with favor-decompression-speed
    LinkedHC,              // HC at Parameter after the dictionary, the block in a buffer of its own
    LinkedHCContiguous,    // the same with dictionary and block in one buffer
    Fast,                  // the fast compressor at acceleration Parameter
    FreshFast,             // its streaming call on a fresh stream, no dictionary, at acceleration Parameter
    // Fixed output: the block as the library fills FixedOutputTarget packed
    // bytes, consuming as many plain bytes as fit; a chunk of it is exactly
    // the plain bytes the call consumes when handed them and nothing after.
    FixedOutputFast,  // LZ4_compress_destSize (acceleration 1, Parameter 1)
    FixedOutputHC,    // LZ4_compress_HC_destSize at level Parameter
    // The same handed the block's plain bytes and the ones after it that its
    // row carries (ReadsAhead).
    FixedOutputHCAhead,
    // The fast compressor's streaming call at acceleration Parameter after
    // its history (above): in one buffer, or each block in a buffer of its
    // own after the 64 KiB saved of the ones before.
    ReplayedFast,
    ReplayedFastBuffers,
    // The same after LongReplayWarmUp bytes of warm-up.
    ReplayedFastLong,
    ReplayedFastBuffersLong,
    // The plain bytes as they are: a frame's stored block, within its
    // stream or as its first block.
    Stored,
    StoredFirst,
};

// The history a replayed block is rebuilt after: the blocks right before it
// in its stream, back to the first block of the stream (a fresh-stream fast
// block of the same acceleration, or a stored first block) or until they
// hold the setting's warm-up, whichever comes first; each of the others is a
// replayed block of the same acceleration (of any of the four families:
// each row replays its whole history its own way) or a stored block.  The
// warm-up is ReplayWarmUp, or LongReplayWarmUp for the longer families: a
// few blocks of a frame need more than the first to give the frame's bytes,
// and a block that is not kept breaks the histories of the rest.  Each block of
// a history is compressed with room for one byte less than its plain bytes,
// as the frame API compresses every block: a stored block is one the
// library could not shrink, and trying leaves the stream as the frame's.  Longer than ReplayHistoryLimit, or of more
// than ReplayHistoryBlocks blocks, it is none: a frame's blocks are 64 KiB or more, so a history reaches the warm-up in
// 8 of them, and a hostile container of many small rows costs at most that many compressions a row.
constexpr int64_t ReplayWarmUp = int64_t{512} << 10;
constexpr int64_t LongReplayWarmUp = int64_t{2} << 20;
constexpr int64_t ReplayHistoryLimit = int64_t{16} << 20;
constexpr int32_t ReplayHistoryBlocks = 32;

// The packed size the fixed-output settings fill: one 4 KiB cluster.
constexpr int32_t FixedOutputTarget = 4096;
// A fixed-output block reading ahead is rebuilt from its plain bytes and
// the first bytes of the next block of its stream, up to this many: so its
// row is self-contained, and no row depends on one after it.  Its producer
// handed the call more (an EROFS maker, the rest of its buffer), but only
// the bytes near the end of what the call consumes sway its choices: on
// real images 1 KiB rebuilds all but a few in ten thousand of the clusters
// that the rest would.
constexpr int32_t FixedOutputAhead = 1024;

// The highest HC level, and the highest acceleration a type byte names, of
// the one-shot fast compressor and of its fresh stream.
constexpr int MaxHCLevel = 12;
constexpr int MaxAcceleration = 32;
constexpr int MaxFreshAcceleration = 15;

struct TSetting {
    ESettingForm Form = ESettingForm::PlainBlock;
    ESettingMode Mode = ESettingMode::HC;
    int Parameter = CompressionLevel;  // HC level, or acceleration for Fast and FreshFast

    // True for the settings a type byte can name.
    bool Valid() const;
    // True if the block is compressed after a dictionary.
    bool Linked() const;
    // True if the block is compressed after its history (above).
    bool Replayed() const {
        return Mode == ESettingMode::ReplayedFast || Mode == ESettingMode::ReplayedFastBuffers ||
               Mode == ESettingMode::ReplayedFastLong || Mode == ESettingMode::ReplayedFastBuffersLong;
    }
    // The warm-up of a replayed setting (above), 0 for any other.
    int64_t WarmUp() const {
        return !Replayed() ? 0
               : Mode == ESettingMode::ReplayedFastLong || Mode == ESettingMode::ReplayedFastBuffersLong
                   ? LongReplayWarmUp
                   : ReplayWarmUp;
    }
    // True for a fixed-output block rebuilt from its plain bytes followed
    // by some of the next block's (FixedOutputAhead): the call must stop
    // short of their end.
    bool ReadsAhead() const { return Mode == ESettingMode::FixedOutputHCAhead; }
    // True for the stored blocks, whose packed bytes are their plain bytes.
    bool Stored() const { return Mode == ESettingMode::Stored || Mode == ESettingMode::StoredFirst; }
    // True for the fast compressor's settings, one-shot or from a fresh
    // stream: a linked stream that starts with one cannot be rebuilt from a
    // dictionary.
    bool FastCompressor() const { return Mode == ESettingMode::Fast || Mode == ESettingMode::FreshFast; }
    friend bool operator==(const TSetting&, const TSetting&) = default;
};

// The setting a type names; none for a type that names none (0, 0x1F alone,
// levels or accelerations out of range, ...).
std::optional<TSetting> ParseSettingType(TTypeCode Type);
// The setting a type byte names where no extended type may stand (a
// container without the extension marker): 1 a sub-block chunk at level 12,
// any other a plain block at level 12.
TSetting UnextendedSetting(uint8_t Type);
// The canonical type of a valid setting (level 12 as 1 or 2);
// ChunkRejected for one that is not valid.
TTypeCode SettingType(const TSetting& Setting);

// How a block before a replayed block of Setting stands in its history.
enum class EReplayStep : uint8_t {
    Continues,  // a replayed block of the same acceleration, or a stored block: the history goes on before it
    Starts,     // the first block of the stream: the history begins with it
    Breaks,     // any other block: no history reaches past it
};
EReplayStep ReplayStepOf(const TSetting& Setting, TTypeCode Before);
// Whether a block of Type may be in some replayed block's history (a
// replayed, fresh-stream fast or stored block), and whether a history may
// begin with it (a fresh-stream fast or stored first block).
bool MayBeInHistory(TTypeCode Type);
bool MayBeginHistory(TTypeCode Type);
// The family of a replayed setting after the longer warm-up, at its
// acceleration (the same layout of buffers).
TSetting LongerWarmUp(const TSetting& Replayed);

// The number of blocks before a replayed block of Setting that its history
// holds, or -1 for none.  Before(J) gives the type and plain size of the
// J-th block before it (J from 1), or nothing where none comes before.
template <class TBefore>
int32_t ReplayHistory(const TSetting& Setting, TBefore&& Before) {
    int64_t Bytes = 0;
    for (int32_t J = 1; J <= ReplayHistoryBlocks; ++J) {
        const auto Block = Before(J);
        if (!Block) return -1;
        const EReplayStep Step = ReplayStepOf(Setting, Block->first);
        if (Step == EReplayStep::Breaks) return -1;
        Bytes += Block->second;
        if (Bytes > ReplayHistoryLimit) return -1;
        if (Step == EReplayStep::Starts || Bytes >= Setting.WarmUp()) return J;
    }
    return -1;
}
// A short name for reports, of the mode only (a family of one setting has a
// name without its parameter: "stored block"): "HC 9", "fast 1",
// "HC 12, favor decompression speed", "linked HC 9",
// "linked HC 9, contiguous dictionary", "fast 1, fresh stream".
std::string SettingName(const TSetting& Setting);
// The same over the parameters Setting.Parameter to Last: "fast 3..32",
// "HC 10..12, favor decompression speed"; SettingName where they are one.
std::string SettingRangeName(const TSetting& Setting, int Last);
// Every valid setting once, family by family in the order of the table,
// each family's parameters upwards.
const std::vector<TSetting>& AllSettings();

// One plain block of the PlainSize bytes at Source with a plain-block
// setting (with Dictionary for a linked one; others ignore it), at the start
// of the buffer.  The result is the packed size, 0 if the library could not
// make one (for favor-decompression-speed also when the frame API stores the
// block as it is, or the block is larger than a frame block can be).
int32_t CompressBlock(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer);

// A sub-block chunk of the PlainSize plain bytes at Source with a sub-block
// setting, cut into blocks of SubBlockSize; nothing for PlainSize <= 0 (the
// buffer is then left as it was).  With Expected, the chunk is compared
// sub-block by sub-block with the ExpectedSize bytes there and the work stops
// at the first sub-block that differs (Success false); without it, Success is
// true.  A setting that is not a valid sub-block setting, or a block the
// library refuses, raises ERecompressError; a chunk that would outgrow a
// 32-bit size raises ERangeError.
TChunkResult CompressSubBlockChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize,
                                   TMemoryStream& Buffer, const uint8_t* Expected = nullptr, int64_t ExpectedSize = 0);

// The level-12 settings of types 1 and 2: CompressSubBlockChunk and
// CompressBlock at HC CompressionLevel.
TChunkResult CompressSubBlocks(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer,
                               const uint8_t* Expected = nullptr, int64_t ExpectedSize = 0);
int32_t CompressPlainBlock(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer);

// A chunk of any valid setting from its PlainSize plain bytes, at the start
// of the buffer, as the decoder rebuilds it: CompressBlock for a plain block
// (with Dictionary for a linked one), CompressSubBlockChunk for a sub-block
// chunk.  The result is the packed length; a plain block the library could
// not make raises ERecompressError, and so does a setting that is not valid.
int32_t CompressChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer);

// The setting that rebuilds a chunk exactly, found by trying candidates
// likeliest first (SearchOrder): for a plain block HC 12, HC 9, fast 1 and
// fast 1 from a fresh stream, the other HC levels, favor-decompression-speed,
// the other accelerations (one-shot, then from a fresh stream), then the
// fixed-output settings (HC 9, HC 12, fast, the other levels); with a
// non-empty Dictionary only the linked HC levels; for a sub-block chunk the
// HC levels, then the accelerations, tried on its first sub-block only (Plain
// and Packed may be the whole chunk).  Before a candidate costs a whole
// compression it is tried on a prefix of the block, and a difference in the
// part of the output that the block's end cannot reach turns it down.  None
// if no candidate rebuilds it.  The buffer is scratch.
std::optional<TSetting> FindSetting(ESettingForm Form, const uint8_t* Plain, int32_t PlainSize, const uint8_t* Packed,
                                    int32_t PackedSize, TDictionary Dictionary, TMemoryStream& Buffer);

// The candidates FindSetting tries for a chunk of Form, after a dictionary
// or not, in the order it tries them; empty where no family of Form is
// linked.  With a history (a dictionary with Blocks), FindSetting tries the
// linked ones and then ReplaySearchOrder's.
const std::vector<TSetting>& SearchOrder(ESettingForm Form, bool Linked);
const std::vector<TSetting>& ReplaySearchOrder();

}  // namespace zeridez
