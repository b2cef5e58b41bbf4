// LZ4 settings: how a chunk's packed bytes were made, and the one place that
// maps a setting to its library calls.
//
// A setting is a form (one plain LZ4 block, or a sub-block chunk: one linked
// stream cut every SubBlockSize plain bytes, headers as in Chunk.h) and a
// mode: LZ4 HC at a level, HC with favor-decompression-speed, linked HC (the
// block compressed after the 64 KiB of plain bytes before it, loaded as a
// dictionary, the block in a buffer of its own or right behind the
// dictionary), or the fast compressor at an acceleration.  Databases and
// containers carry it as one type byte: the family in the high 3 bits, the
// level or the acceleration minus 1 in the low 5.  Types 1 and 2 keep their
// old meaning (level 12, sub-block chunk and plain block), so level 12 is
// always written as 1 or 2.
//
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
};

// Plain bytes before a linked block that its compression may refer to.
constexpr int32_t LinkedDictionarySize = 0x10000;
constexpr int MaxHCLevel = 12;
constexpr int MaxAcceleration = 32;

struct TSetting {
    ESettingForm Form = ESettingForm::PlainBlock;
    ESettingMode Mode = ESettingMode::HC;
    int Parameter = CompressionLevel;  // HC level, or acceleration for Fast

    // True for the settings a type byte can name.
    bool Valid() const;
    // True if the block is compressed after a dictionary.
    bool Linked() const { return Mode == ESettingMode::LinkedHC || Mode == ESettingMode::LinkedHCContiguous; }
    friend bool operator==(const TSetting&, const TSetting&) = default;
};

// The setting a type byte names; none for a type this version does not know
// (0, 3..0x1F, levels or accelerations out of range, ...).
std::optional<TSetting> ParseSettingType(uint8_t Type);
// The setting a type byte names where no extended type may stand (a
// container without the extension marker): 1 a sub-block chunk at level 12,
// any other a plain block at level 12, as such containers were always read.
TSetting UnextendedSetting(uint8_t Type);
// The canonical type byte of a valid setting (level 12 as 1 or 2);
// ChunkRejected for one that is not valid.
uint8_t SettingType(const TSetting& Setting);
// A short name for reports, of the mode only: "HC 9", "fast 1",
// "HC 12, favor decompression speed", "linked HC 9",
// "linked HC 9, contiguous dictionary".
std::string SettingName(const TSetting& Setting);

// Plain bytes before a block, for linked settings; the last
// LinkedDictionarySize bytes of a longer one count.
struct TDictionary {
    const uint8_t* Data = nullptr;
    int32_t Size = 0;
};

// One plain block of the PlainSize bytes at Source with a plain-block
// setting (with Dictionary for a linked one; others ignore it), at the start
// of the buffer.  The result is the packed size, 0 if the library could not
// make one (for favor-decompression-speed also when the frame API stores the
// block as it is, or the block is larger than a frame block can be).
int32_t CompressBlock(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer);

// A sub-block chunk with a sub-block setting, as CompressSubBlocks in
// Chunk.h: the same early exit at the first sub-block that differs from
// Expected, the same failures; HC 12 makes CompressSubBlocks' bytes.
TChunkResult CompressSubBlockChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize,
                                   TMemoryStream& Buffer, const uint8_t* Expected = nullptr, int64_t ExpectedSize = 0);

// A chunk of any valid setting from its PlainSize plain bytes, at the start
// of the buffer, as the decoder rebuilds it: CompressBlock for a plain block
// (with Dictionary for a linked one), CompressSubBlockChunk for a sub-block
// chunk; level 12 through CompressPlainBlock and CompressSubBlocks (Chunk.h),
// which make the same bytes.  The result is the packed length; a plain block
// the library could not make raises ERecompressError, and so does a setting
// that is not valid.
int32_t CompressChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer);

// Decodes one plain block that was compressed after Dictionary (which must
// not lie in the buffer), under the rules of DecodeChunk for plain blocks:
// taken only if strictly smaller than its plain bytes and decoding to exactly
// UnpackedSize, or with Size AtMost to at most UnpackedSize.
TChunkResult DecodeLinkedBlock(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TDictionary Dictionary,
                               TMemoryStream& Buffer, EPlainSize Size = EPlainSize::Exact);

// The setting that rebuilds a chunk exactly, found by trying candidates
// likeliest first: for a plain block HC 12, HC 9, fast 1, the other HC
// levels, favor-decompression-speed, the other accelerations; with a
// non-empty Dictionary only the linked HC levels; for a sub-block chunk the
// HC levels, then the accelerations, tried on its first sub-block only (Plain
// and Packed may be the whole chunk).  Before a candidate costs a whole
// compression it is tried on a prefix of the block, and a difference in the
// part of the output that the block's end cannot reach turns it down.  None
// if no candidate rebuilds it.  The buffer is scratch.
std::optional<TSetting> FindSetting(ESettingForm Form, const uint8_t* Plain, int32_t PlainSize, const uint8_t* Packed,
                                    int32_t PackedSize, TDictionary Dictionary, TMemoryStream& Buffer);

// The candidates FindSetting tries for a chunk of Form, after a dictionary
// or not, in the order it tries them.
std::vector<TSetting> SearchOrder(ESettingForm Form, bool Linked);

}  // namespace zeridez
