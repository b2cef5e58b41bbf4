// Chunks: the two chunk formats, and the decoding that turns a chunk into its
// plain bytes.
//
// Type 1 is a sub-block chunk: sub-blocks back to back, each a header of
// `SubBlockHeaderSize` bytes (a 4-byte length, the header's bytes plus the
// packed bytes, and a 4-byte plain length) and one LZ4 block; together they
// form one linked LZ4 stream, so a sub-block may copy from the plain bytes of
// the earlier ones.  Every other type is one plain LZ4 block, which a linked
// setting (Setting.h) compresses after the plain bytes before it, its
// dictionary.  Types 1 and 2 name LZ4 HC at `CompressionLevel`; what makes
// the packed bytes of every type is Setting.h's, and nothing here compresses.
//
// Every operation writes at the start of a caller's growable buffer, which it
// may grow (and so move) but never shrinks; the caller uses only the length
// returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Format.h"

namespace zeridez {

constexpr int32_t SubBlockSize = 0x30000;
constexpr int32_t SubBlockHeaderSize = 8;
constexpr int CompressionLevel = 12;

// Chunk types as the database and the container carry them.
constexpr uint8_t ChunkRejected = 0;
constexpr uint8_t ChunkSubBlocks = 1;
constexpr uint8_t ChunkPlainBlock = 2;

// A chunk's type as files carry it: one byte, or the escape and a second
// byte (Setting.h), held as EscapeType << 8 | the second byte.
using TTypeCode = uint16_t;
constexpr uint8_t EscapeType = 0x1F;
constexpr bool Escaped(TTypeCode Type) { return Type > 0xFF; }
constexpr TTypeCode EscapedType(uint8_t Second) { return static_cast<TTypeCode>(EscapeType << 8 | Second); }
// The byte written after the escape.
constexpr uint8_t SecondTypeByte(TTypeCode Type) { return static_cast<uint8_t>(Type & 0xFF); }

// zlib's CRC-32 of the Length bytes at Data, chained from Crc (0 to begin), of
// any length.  Nothing decides a chunk's fate by it (the keep rule compares
// bytes); it fingerprints chunks where only a fingerprint is kept, as the
// reference vectors that check the library.
uint32_t ChunkCrc(uint32_t Crc, const uint8_t* Data, size_t Length);

// What a plain block's recorded plain size says.  Exact (a `.zlm` record):
// the block must decode to exactly that many bytes.  AtMost (a `.zlx`
// record): the block is decoded with that many bytes of room, and the size it
// decodes to is its own; so one record serves streams whose blocks differ
// only in how much they unpack to.  Either way a block that would decode to
// more is not taken.
enum class EPlainSize : uint8_t { Exact, AtMost };

// What an operation made of one chunk.
struct TChunkResult {
    bool Success = false;
    int32_t PackedSize = 0;    // packed bytes, sub-block headers included
    int32_t UnpackedSize = 0;  // plain bytes
};

// Plain bytes before a linked block that it may refer to: LZ4's window.
constexpr int32_t LinkedDictionarySize = WindowSize;

// Plain bytes before a block, for linked settings; the last
// LinkedDictionarySize bytes of a longer one count.  For a replayed setting
// (Setting.h) they are its history, the whole blocks of its stream before it,
// oldest first: Blocks holds the BlockCount plain sizes, which add up to
// Size.
struct TDictionary {
    const uint8_t* Data = nullptr;
    int32_t Size = 0;
    const int32_t* Blocks = nullptr;
    int32_t BlockCount = 0;
};

// The one address that stands for no bytes.  An empty block or dictionary
// still needs an address for the library, whose HC parser reaches below its
// source's address even for no bytes (below a null pointer it would wrap);
// and an empty block lies right behind an empty dictionary, whichever of the
// two asks.
const uint8_t* NoBytes();

// The part of Dictionary that a linked block refers to: its last
// LinkedDictionarySize bytes; an empty one is NoBytes().
TDictionary LinkedWindow(TDictionary Dictionary);

// Decodes the sub-block chunk of PackedSize bytes at Source.  Success means at
// least one sub-block, each decoding to exactly its plain length, ending
// exactly at PackedSize.  A header whose length is below SubBlockHeaderSize or
// runs past the chunk, a negative plain length, or plain lengths adding up
// past INT32_MAX fail the chunk with nothing decoded.  Nothing outside the
// chunk or the buffer is touched, whatever the bytes say.  After a failure in
// decoding, the sizes cover the sub-blocks decoded before it.
TChunkResult DecompressSubBlocks(const uint8_t* Source, int32_t PackedSize, TMemoryStream& Buffer);

// A chunk found in the input, by its record; Source must hold PackedSize
// readable bytes.  A plain block is taken only if it is strictly smaller than
// its plain bytes and decodes to exactly UnpackedSize, or with Size AtMost to
// at most UnpackedSize (so a record with negative sizes fails before anything
// is allocated); a sub-block chunk reports its own plain total, and
// UnpackedSize only sizes its buffer ahead.  Failures raised inside (library, unset entry
// point, memory, std::bad_alloc for an absurd UnpackedSize) reach the caller.
TChunkResult DecodeChunk(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TTypeCode ChunkType,
                         TMemoryStream& Buffer, EPlainSize Size = EPlainSize::Exact);

// Decodes one plain block that was compressed after Dictionary (which must
// not lie in the buffer), under the rules of DecodeChunk for plain blocks:
// taken only if strictly smaller than its plain bytes and decoding to exactly
// UnpackedSize, or with Size AtMost to at most UnpackedSize.
TChunkResult DecodeLinkedBlock(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TDictionary Dictionary,
                               TMemoryStream& Buffer, EPlainSize Size = EPlainSize::Exact);

}  // namespace zeridez
