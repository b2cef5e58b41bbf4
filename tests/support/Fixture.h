// Test inputs with LZ4 streams inside them, and the database files that
// describe those streams.
//
// Everything here is built by calling liblz4 directly (linked into the test
// programs), never through the program's own codec, so a fault in the codec
// cannot hide itself by producing the fixtures it is then tested against.
// All makers are deterministic: the same arguments give the same bytes on
// every run.  Sizes are small by default.  For large chunks use `Tiled` data,
// which liblz4 compresses at memory speed in both chunk forms (about 0.4 s
// for 144 MiB at level 12); `Repeated` data is as fast only as a plain block:
// as a sub-block chunk, liblz4's linked compression of one repeated byte
// slows down with the length of the chunk (some 11 s for 144 MiB).
//
// A stream, as it sits in a file, is a header of raw bytes followed by chunks
// and raw filler in the order they were added.  The header makes the
// stream's signature (its first 512 bytes); it is random and depends on the
// seed, so streams of different seeds never share a signature.  Each chunk
// added through the builder also adds one chunk record whose `StartOffset` is
// where the chunk's bytes begin, measured from the stream's first byte.
//
// Typical use:
//
//     TStreamBuilder Stream(7);
//     Stream.AddPlainChunk(Compressible(5000, 1)).AddRaw(Incompressible(40, 2))
//           .AddSubBlockChunk(Compressible(0x30001, 3));
//     TInputBuilder Input;
//     Input.AddRaw(Incompressible(100, 4)).AddStream(Stream).AddRaw(Repeated(30, 'B'));
//     TTempDirectory Database;
//     WriteDatabase(Database.Path(), {Stream});
//     ... Encode(Input.Bytes() in a TMemoryStream, ..., Database.Path()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "database/Database.h"
#include "support/Bytes.h"

namespace zeridez::fixture {

// ---------------------------------------------------------------- data makers

// Text-like bytes: words of varied length from a vocabulary drawn by the seed,
// with spaces, punctuation and line breaks.  Compresses well (roughly 3:1 and
// better at level 12) but not trivially, so level 12 and other levels give
// different packed bytes.
TBytes Compressible(size_t Size, uint32_t Seed);

// Compressible bytes of a new vocabulary every 16 KiB, from seeds Seed on:
// text whose words change as real files' do.  One vocabulary over megabytes
// keeps the fast compressor's parse depending on its whole history; over
// these a warm-up of the blocks before a block compresses it as the whole
// stream did.
TBytes Varied(size_t Size, uint32_t Seed);

// Uniformly random bytes: LZ4 cannot shrink them.
TBytes Incompressible(size_t Size, uint32_t Seed);

// Size copies of Byte.
TBytes Repeated(size_t Size, uint8_t Byte);

// A random tile of 16 KiB drawn from the seed, repeated to Size bytes.
// Compresses about 250:1, fast for any size and chunk form.
TBytes Tiled(size_t Size, uint32_t Seed);

// Plain bytes of PlainSize whose one-block compression at Level is exactly
// PackedSize bytes long (for inputs that must have exact sizes).  Made by
// mixing random and repeated bytes; throws std::runtime_error when no mix
// gives that size (PackedSize too small or too large for PlainSize).
TBytes TunedPlain(int32_t PlainSize, int32_t PackedSize, uint32_t Seed, int Level = 12);

// --------------------------------------------------------------------- chunks

// Plain bytes per sub-block of a type-1 chunk, the last one excepted; the
// fixture's own copy of the format's figure, so the codec cannot lend its own.
constexpr size_t SubBlockPlainSize = 0x30000;

// One LZ4 block of Plain from LZ4_compress_HC at Level, with room
// LZ4_compressBound; Level 0 stands for LZ4's fast compressor
// (LZ4_compress_default).  Level 12 is what the program reproduces; other
// levels generally give other bytes.  Empty Plain gives the 1-byte empty block.
TBytes PlainBlock(const TBytes& Plain, int Level = 12);

// A type-1 chunk exactly as the program's compressor writes it: sub-blocks of
// SubBlockPlainSize plain bytes (the last one shorter), each an int32 LE length
// (8 + packed), an int32 LE plain length, and the block from
// LZ4_compress_HC_continue on one HC state reset once to level 12, the blocks
// compressed where they lie in Plain, with room LZ4_compressBound(block).
// Another BlockSize makes a chunk the program would cut differently, another
// Level one made at that HC level (0: LZ4_compress_fast_continue at
// acceleration 1 on one fast state).  Empty Plain gives an empty chunk.
TBytes SubBlockChunk(const TBytes& Plain, size_t BlockSize = SubBlockPlainSize, int Level = 12);

// One LZ4 block of Plain linked to the plain bytes before it: LZ4_loadDictHC
// of the last 64 KiB of Dictionary on a state reset to Level, then
// LZ4_compress_HC_continue of Plain, which lies in a buffer of its own or,
// Contiguous, right behind the dictionary in one buffer.
TBytes LinkedBlock(const TBytes& Dictionary, const TBytes& Plain, int Level, bool Contiguous = false);

// The same chunk from one stream of LZ4_compress_HC_continue at level
// Parameter, or with Fast one of LZ4_compress_fast_continue at acceleration
// Parameter; each stream new.
TBytes SubBlockChunkMadeWith(const TBytes& Plain, bool Fast, int Parameter, size_t BlockSize = SubBlockPlainSize);

// One LZ4 block of Plain from LZ4_compress_fast at Acceleration.
TBytes FastBlock(const TBytes& Plain, int Acceleration);

// The plain bytes of the block of PackedSize bytes at Offset of File,
// decoded with LZ4_decompress_safe into Room bytes; none if it does not
// decode.
TBytes DecodedBlock(const TBytes& File, int64_t Offset, int32_t PackedSize, int32_t Room);

// One LZ4 block of Plain from LZ4_compress_fast_continue at Acceleration on a
// stream fresh from LZ4_initStream, without a dictionary.
TBytes FreshStreamFastBlock(const TBytes& Plain, int Acceleration);

// A 4 KiB cluster as an EROFS maker fills it: LZ4_compress_HC_destSize at
// Level, handed all of Plain; Consumed is how much of it the cluster holds.
TBytes FixedOutputCluster(const TBytes& Plain, int Level, int32_t& Consumed);

// Two clusters as an EROFS maker packs them from one text at Level: the
// first handed all of it, of the first seed whose first cluster the call
// handed that cluster's plain bytes alone does not make; the second the
// next 3,000 bytes, which fit whole.  So the first rebuilds only reading
// ahead, from its plain bytes and the first 1 KiB of the second's.
struct TClusterPair {
    TBytes First;  // packed
    TBytes FirstPlain;
    TBytes Second;
    TBytes SecondPlain;
};
TClusterPair ClustersReadingAhead(int Level);

// One LZ4 block of Plain from LZ4_compress_fast_continue at Acceleration
// after the blocks of History (oldest first), each compressed in turn on one
// stream fresh from LZ4_initStream with room for one byte less than its
// plain bytes, as the frame API compresses a block (one that does not shrink
// is stored), the outputs thrown away.  In one
// buffer, History and Plain lie back to back and each is compressed where it
// lies.  With Buffers, each block is copied in turn into one input buffer,
// compressed there, and the stream's last 64 KiB are then saved with
// LZ4_saveDict into a buffer of their own, before the next block is copied.
TBytes ReplayedFastBlock(const std::vector<TBytes>& History, const TBytes& Plain, int Acceleration, bool Buffers);

// The sub-block headers of a type-1 chunk as they stand, walked from the
// start while 8 header bytes remain; the walk stops after a header whose
// length is below 8.  Lengths are not checked against the chunk's end.
struct TSubBlock {
    size_t Offset;  // of its header in the chunk
    int32_t Length;
    int32_t Plain;
};
std::vector<TSubBlock> SubBlocksOf(const TBytes& Chunk);

// ------------------------------------------------------------ stream builder

class TStreamBuilder {
public:
    // Starts the stream with HeaderSize random bytes drawn from Seed.  With a
    // header shorter than 512 bytes the signature reaches into what follows.
    explicit TStreamBuilder(uint32_t Seed, size_t HeaderSize = SignatureSize);

    // Raw filler: bytes with no record.
    TStreamBuilder& AddRaw(const TBytes& Raw);
    // A type-2 chunk: PlainBlock(Plain, Level), recorded with its true sizes.
    TStreamBuilder& AddPlainChunk(const TBytes& Plain, int Level = 12);
    // A type-1 chunk: SubBlockChunk(Plain), recorded with its true sizes.
    TStreamBuilder& AddSubBlockChunk(const TBytes& Plain);
    // A chunk of Packed bytes that decode to Plain, under the type byte Type
    // of a `.zlx` file (made by the caller with liblz4).
    // Type may stand behind the escape (0x1F00 + its second byte).
    TStreamBuilder& AddSettingChunk(uint16_t Type, const TBytes& Packed, const TBytes& Plain);
    // Any bytes under any record: the bytes are appended as given and the
    // record says Type, PackedSize = Packed.size() and UnpackedSize as given
    // (which may lie).  For types 0 and 3, truncated or damaged LZ4 data,
    // sizes that disagree with the bytes.
    TStreamBuilder& AddChunk(uint8_t Type, const TBytes& Packed, int32_t UnpackedSize);
    // A record that matches no bytes added: appended to the records as given,
    // nothing is appended to the bytes.  For records that start before the
    // end of the previous chunk, reach past the stream, or have hostile
    // sizes.
    TStreamBuilder& AddRecord(const TChunkRecord& Record);
    // Replaces the signature written to the database file (512 bytes exactly,
    // else std::invalid_argument).  Without it the signature is the first 512
    // bytes of the stream.
    TStreamBuilder& SetSignature(const TBytes& Signature);

    // The stream's bytes as they sit in a file.
    const TBytes& Bytes() const { return FBytes; }
    int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
    // The chunk records, in the order added.
    const std::vector<TChunkRecord>& Records() const { return FRecords; }
    // The plain bytes of record Index: what a chunk added by AddPlainChunk or
    // AddSubBlockChunk decodes to; empty for AddChunk and AddRecord.
    const TBytes& Plain(size_t Index) const { return FPlains.at(Index); }
    // The explicit signature if one was set, else the first 512 bytes of the
    // stream; a stream shorter than that is completed with random bytes
    // drawn from the seed.
    TBytes Signature() const;
    // The database file: the signature, then every record as 13 bytes LE.
    TBytes DatabaseFile() const;
    // The same as a `.zlx` file: "ZLX", version 1, Flags (32-bit LE), then
    // the signature and the records.
    TBytes ZlxFile(uint32_t Flags = 0) const;

private:
    TStreamBuilder& Append(const TBytes& Packed, const TChunkRecord& Record, TBytes Plain);

    uint32_t FSeed;
    TBytes FBytes;
    TBytes FSignature;  // empty: the first 512 bytes of FBytes
    std::vector<TChunkRecord> FRecords;
    std::vector<TBytes> FPlains;
};

// ------------------------------------------------------------- input builder

// One input: raw bytes and streams back to back.
class TInputBuilder {
public:
    TInputBuilder& AddRaw(const TBytes& Raw);
    // Appends the stream's bytes and remembers where they start.
    TInputBuilder& AddStream(const TStreamBuilder& Stream);
    // Appends the first Count bytes of the stream only (a stream cut short by
    // the end of the input); its start is remembered as for AddStream.
    TInputBuilder& AddStreamPrefix(const TStreamBuilder& Stream, size_t Count);

    const TBytes& Bytes() const { return FBytes; }
    int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
    // Absolute input offset of the Index-th stream added (0 for the first).
    int64_t StreamStart(size_t Index) const { return FStarts.at(Index); }

private:
    TBytes FBytes;
    std::vector<int64_t> FStarts;
};

// A record's fields as a tuple, so that a failed comparison of two records
// prints their fields.
std::tuple<int32_t, int32_t, int32_t, int> Fields(const TChunkRecord& Record);

// ---------------------------------------------------------- database writers

using TStreamList = std::vector<std::reference_wrapper<const TStreamBuilder>>;

// One file per stream, named 0000.zlm, 0001.zlm, ... in the order given, so
// that the database order is the order of the list.  Directory must exist.
void WriteDatabase(const std::string& Directory, const TStreamList& Streams);

// The same as `.zlx` files with Flags: 0000.zlx, 0001.zlx, ...
void WriteZlxDatabase(const std::string& Directory, const TStreamList& Streams, uint32_t Flags = 0);

// Writes Bytes to the file Path (created or truncated), for hand-made or
// hostile database files.  Parent directories must exist.
void WriteFile(const std::string& Path, const TBytes& Bytes);

// A fresh directory under /tmp (mkdtemp), removed with everything in it when
// the object goes.  Path() has no trailing '/'.
class TTempDirectory {
public:
    TTempDirectory();
    ~TTempDirectory();
    TTempDirectory(const TTempDirectory&) = delete;
    TTempDirectory& operator=(const TTempDirectory&) = delete;

    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

}  // namespace zeridez::fixture
