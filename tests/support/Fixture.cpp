// Test inputs and database files, made with liblz4 linked directly.
//
// The random source is support/Random.h's, the same on every host, so a seed
// names the same bytes everywhere.  Nothing here goes through the program's
// codec or its LZ4 binding.
#include "support/Fixture.h"

#include <lz4.h>
#include <lz4hc.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "support/Random.h"

namespace zeridez::fixture {

namespace {

// Streams of different purposes draw from different sequences even when the
// caller passes the same seed to both.
constexpr uint64_t HeaderSalt = 0x6865616465720000ull;
// Only the low 32 bits of a salt count, because seed XOR salt is cast to uint32_t. The three salts
// differ in those bits, and a new one must too.
constexpr uint64_t PaddingSalt = 0x70616464696e6700ull;
constexpr uint64_t TunedSalt = 0x74756e6564000000ull;

// LZ4's limit is below the largest int32_t, so a size that passes also survives the cast, and
// LZ4_compressBound gives a usable bound for it rather than 0.
int32_t CheckedSize(size_t Size) {
    if (Size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
        throw std::invalid_argument("fixture: block larger than LZ4 accepts");
    return static_cast<int32_t>(Size);
}

}  // namespace

// ---------------------------------------------------------------- data makers

TBytes Compressible(size_t Size, uint32_t Seed) {
    TRandom Random(Seed);
    // A vocabulary of 400 words of 2 to 11 letters; drawing from it with a
    // skew towards the first words gives repeats near and far, as in text.
    std::vector<std::string> Words(400);
    for (std::string& Word : Words) {
        const uint32_t Length = 2 + Random.Below(10);
        for (uint32_t I = 0; I < Length; ++I) Word.push_back(static_cast<char>('a' + Random.Below(26)));
    }
    static constexpr const char* Separators[] = {" ", " ", " ", " ", " ", ", ", ". ", "\n"};
    TBytes Out;
    // The last round starts below Size and adds at most an 11-letter word and a 2-character
    // separator, so the overshoot of up to 12 bytes fits in the 16 spare ones.
    Out.reserve(Size + 16);
    while (Out.size() < Size) {
        const uint64_t Draw = Random.Next();
        // One draw serves three choices through different bits. Picking a range first and then a
        // word inside it makes the skew: word 0 is in every range, word 399 only in the full range
        // of 400.
        const uint32_t Range = 1 + static_cast<uint32_t>(Draw % Words.size());
        const std::string& Word = Words[(Draw >> 16) % Range];
        Out.insert(Out.end(), Word.begin(), Word.end());
        const char* Separator = Separators[(Draw >> 40) % std::size(Separators)];
        Out.insert(Out.end(), Separator, Separator + std::strlen(Separator));
    }
    Out.resize(Size);
    return Out;
}

// Joins 16 KiB pieces of Compressible text, each with its own vocabulary. The seeds count up from
// Seed, so the second piece for seed 5 is the first for seed 6.
TBytes Varied(size_t Size, uint32_t Seed) {
    constexpr size_t Piece = 16 << 10;
    TBytes Out;
    Out.reserve(Size + Piece);
    for (uint32_t Next = Seed; Out.size() < Size; ++Next) {
        const TBytes Words = Compressible(Piece, Next);
        Out.insert(Out.end(), Words.begin(), Words.end());
    }
    Out.resize(Size);
    return Out;
}

// Stores each 64-bit draw low byte first with shifts, so the host's byte order does not matter.
// The tail does the same, so a shorter result is a prefix of a longer one: 10 bytes are one full
// draw and the two lowest bytes of the next.
TBytes Incompressible(size_t Size, uint32_t Seed) {
    TRandom Random(Seed);
    TBytes Out(Size);
    size_t I = 0;
    for (; I + 8 <= Size; I += 8) {
        const uint64_t Value = Random.Next();
        for (size_t Byte = 0; Byte < 8; ++Byte) Out[I + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
    }
    const uint64_t Last = Random.Next();
    for (size_t Shift = 0; I < Size; ++I, Shift += 8) Out[I] = static_cast<uint8_t>(Last >> Shift);
    return Out;
}

TBytes Repeated(size_t Size, uint8_t Byte) { return TBytes(Size, Byte); }

// Noise that repeats every 16384 bytes, near enough for LZ4's 64 KiB reach, so later tiles can
// match earlier ones. A size of 40000 is two whole tiles and 7232 bytes of a third.
TBytes Tiled(size_t Size, uint32_t Seed) {
    constexpr size_t TileSize = 0x4000;
    const TBytes Tile = Incompressible(TileSize, Seed);
    TBytes Out(Size);
    for (size_t At = 0; At < Size; At += TileSize)
        std::memcpy(Out.data() + At, Tile.data(), std::min(TileSize, Size - At));
    return Out;
}

// Returns PlainSize bytes that PlainBlock packs to exactly PackedSize at this Level; at another
// level the size may differ. Throws when the search finds none.
TBytes TunedPlain(int32_t PlainSize, int32_t PackedSize, uint32_t Seed, int Level) {
    if (PlainSize < 0 || PackedSize <= 0) throw std::invalid_argument("fixture: bad sizes");
    // Random bytes first, then one repeated byte: the packed size grows with
    // the random share almost one for one, so a binary search lands next to
    // the wanted size and a short walk finds it exactly.
    const TBytes Noise = Incompressible(static_cast<size_t>(PlainSize), static_cast<uint32_t>(Seed ^ TunedSalt));
    auto Make = [&](int32_t RandomCount) {
        TBytes Plain(Noise.begin(), Noise.begin() + RandomCount);
        Plain.resize(static_cast<size_t>(PlainSize), 0x44);
        return Plain;
    };
    auto PackedOf = [&](int32_t RandomCount) {
        return static_cast<int32_t>(PlainBlock(Make(RandomCount), Level).size());
    };
    int32_t Low = 0;
    int32_t High = PlainSize;
    // Finds the smallest count whose packed size reaches PackedSize, as far as the size grows
    // steadily. Each probe compresses the whole candidate.
    while (Low < High) {
        const int32_t Middle = Low + (High - Low) / 2;
        if (PackedOf(Middle) < PackedSize)
            Low = Middle + 1;
        else
            High = Middle;
    }
    // The size need not grow by exactly one per count, so up to 64 counts on either side are
    // tried, kept within 0 and PlainSize.
    for (int32_t Count = std::max(0, Low - 64); Count <= std::min(PlainSize, Low + 64); ++Count)
        if (PackedOf(Count) == PackedSize) return Make(Count);
    throw std::runtime_error("fixture: no plain bytes of that size compress to that size");
}

// --------------------------------------------------------------------- chunks

TBytes PlainBlock(const TBytes& Plain, int Level) {
    // The room is LZ4's worst case for this size, so even bytes that do not shrink fit; the buffer
    // is cut to the packed size afterwards.
    const int32_t Size = CheckedSize(Plain.size());
    TBytes Out(static_cast<size_t>(LZ4_compressBound(Size)));
    // liblz4 reads through the source pointer even for an empty source.
    static const uint8_t NoBytes = 0;
    const auto* Source = reinterpret_cast<const char*>(Size == 0 ? &NoBytes : Plain.data());
    auto* Target = reinterpret_cast<char*>(Out.data());
    const int Room = static_cast<int>(Out.size());
    const int Packed = Level == 0 ? LZ4_compress_default(Source, Target, Size, Room)
                                  : LZ4_compress_HC(Source, Target, Size, Room, Level);
    if (Packed <= 0) throw std::runtime_error("fixture: LZ4 could not compress a block");
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

// The one-shot fast compressor with a chosen acceleration. A value of 1 is what
// LZ4_compress_default uses, so it gives the same bytes as PlainBlock at level 0.
TBytes FastBlock(const TBytes& Plain, int Acceleration) {
    const int32_t Size = CheckedSize(Plain.size());
    TBytes Out(static_cast<size_t>(LZ4_compressBound(Size)));
    static const uint8_t NoBytes = 0;
    const int Packed =
        LZ4_compress_fast(reinterpret_cast<const char*>(Size == 0 ? &NoBytes : Plain.data()),
                          reinterpret_cast<char*>(Out.data()), Size, static_cast<int>(Out.size()), Acceleration);
    if (Packed <= 0) throw std::runtime_error("fixture: LZ4 could not compress a block");
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

// Room is the most the block may decode to. LZ4 returns a negative number for a malformed block or
// one that needs more room, and both come back as an empty result.
TBytes DecodedBlock(const TBytes& File, int64_t Offset, int32_t PackedSize, int32_t Room) {
    if (Offset < 0 || PackedSize < 0 || Offset + PackedSize > static_cast<int64_t>(File.size()))
        throw std::runtime_error("fixture: a block past the file's end");
    TBytes Plain(static_cast<size_t>(std::max(Room, 0)));
    const int Made =
        LZ4_decompress_safe(reinterpret_cast<const char*>(File.data() + Offset), reinterpret_cast<char*>(Plain.data()),
                            PackedSize, static_cast<int>(Plain.size()));
    Plain.resize(static_cast<size_t>(std::max(Made, 0)));
    return Plain;
}

// Uses the streaming call on a stream with no history. Its matches can differ from those of the
// one-shot call in FastBlock, although both blocks decode to the same bytes.
TBytes FreshStreamFastBlock(const TBytes& Plain, int Acceleration) {
    const int32_t Size = CheckedSize(Plain.size());
    TBytes Out(static_cast<size_t>(LZ4_compressBound(Size)));
    static const uint8_t NoBytes = 0;
    LZ4_stream_t Stream;
    LZ4_initStream(&Stream, sizeof(Stream));
    const int Packed = LZ4_compress_fast_continue(
        &Stream, reinterpret_cast<const char*>(Size == 0 ? &NoBytes : Plain.data()),
        reinterpret_cast<char*>(Out.data()), Size, static_cast<int>(Out.size()), Acceleration);
    if (Packed <= 0) throw std::runtime_error("fixture: LZ4 could not compress a block");
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

// Packs as much of Plain as fits in 4096 bytes rather than all of it. LZ4 changes Taken from the
// size offered to the size used, and Consumed gets it only on success.
TBytes FixedOutputCluster(const TBytes& Plain, int Level, int32_t& Consumed) {
    constexpr int Cluster = 4096;
    TBytes Out(Cluster);
    std::vector<char> State(static_cast<size_t>(LZ4_sizeofStateHC()));
    int Taken = CheckedSize(Plain.size());
    const int Packed = LZ4_compress_HC_destSize(State.data(), reinterpret_cast<const char*>(Plain.data()),
                                                reinterpret_cast<char*>(Out.data()), &Taken, Cluster, Level);
    if (Packed <= 0) throw std::runtime_error("fixture: LZ4 could not fill a cluster");
    Consumed = Taken;
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

// Looks for a text whose first cluster depends on bytes that the cluster does not hold. Seeds 1 to
// 199 are tried in order, and the first that qualifies gives the pair.
TClusterPair ClustersReadingAhead(int Level) {
    for (uint32_t Seed = 1; Seed < 200; ++Seed) {
        const TBytes Text = Varied(60000, Seed);
        int32_t Consumed = 0;
        TClusterPair Pair;
        Pair.First = FixedOutputCluster(Text, Level, Consumed);
        Pair.FirstPlain.assign(Text.begin(), Text.begin() + Consumed);
        int32_t Own = 0;
        // The same packed bytes and the same consumed count mean the text after the cluster made
        // no difference, so this seed is passed over.
        if (FixedOutputCluster(Pair.FirstPlain, Level, Own) == Pair.First && Own == Consumed) continue;
        // 3000 bytes take at most 3027 packed (3000 + 3000 / 255 + 16), so they fit in the
        // 4096-byte cluster even if they do not shrink.
        Pair.SecondPlain.assign(Text.begin() + Consumed, Text.begin() + Consumed + 3000);
        Pair.Second = FixedOutputCluster(Pair.SecondPlain, Level, Own);
        if (Own != 3000) throw std::runtime_error("fixture: the second cluster does not hold its bytes whole");
        return Pair;
    }
    throw std::runtime_error("fixture: no text whose first cluster needs the bytes after it");
}

// Packs Plain as a fast stream does after History, by running every earlier block through the same
// stream. With Buffers, each block is placed at the start of one input buffer and the history
// lives in Saved; without, the blocks lie one after another in Input.
TBytes ReplayedFastBlock(const std::vector<TBytes>& History, const TBytes& Plain, int Acceleration, bool Buffers) {
    std::vector<const TBytes*> Blocks;
    for (const TBytes& Block : History) Blocks.push_back(&Block);
    Blocks.push_back(&Plain);
    size_t Largest = 0;
    size_t Total = 0;
    for (const TBytes* Block : Blocks) {
        CheckedSize(Block->size());
        Largest = std::max(Largest, Block->size());
        Total += Block->size();
    }
    // One byte more than the blocks hold: an address for an empty block.
    TBytes Input(Buffers ? Largest + 1 : Total + 1);
    // 64 KiB is as far back as an LZ4 match can reach, so more history would be of no use.
    TBytes Saved(Buffers ? 0x10000 : 0);
    TBytes Out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(Largest))));
    LZ4_stream_t Stream;
    LZ4_initStream(&Stream, sizeof(Stream));
    size_t At = 0;
    int Packed = 0;
    for (size_t Index = 0; Index < Blocks.size(); ++Index) {
        const TBytes* const Block = Blocks[Index];
        if (Buffers) At = 0;
        if (!Block->empty()) std::memcpy(Input.data() + At, Block->data(), Block->size());
        const auto Size = static_cast<int>(Block->size());
        // The history's blocks with the room the frame API gives, one byte
        // less than their plain bytes (a block that does not shrink is
        // stored), the block itself with the worst case's.
        const bool Last = Index + 1 == Blocks.size();
        Packed = LZ4_compress_fast_continue(&Stream, reinterpret_cast<const char*>(Input.data() + At),
                                            reinterpret_cast<char*>(Out.data()), Size,
                                            Last ? static_cast<int>(Out.size()) : std::max(Size - 1, 0), Acceleration);
        if (Last && Packed <= 0) throw std::runtime_error("fixture: LZ4 could not compress a block");
        // The history must be moved out before the next round copies a new block over the start of
        // Input. Without Buffers nothing is overwritten, and advancing At keeps the blocks
        // adjacent.
        if (Buffers)
            LZ4_saveDict(&Stream, reinterpret_cast<char*>(Saved.data()), static_cast<int>(Saved.size()));
        else
            At += Block->size();
    }
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

// Packs Plain with matches into Dictionary. After a 100-byte dictionary Plain starts at 100 in
// Buffer when Contiguous, otherwise at 101.
TBytes LinkedBlock(const TBytes& Dictionary, const TBytes& Plain, int Level, bool Contiguous) {
    const int32_t Size = CheckedSize(Plain.size());
    const int32_t DictionarySize = CheckedSize(Dictionary.size());
    // Apart, a byte lies between the two, so the library can never take
    // them for one run of bytes.
    TBytes Buffer(Dictionary);
    if (!Contiguous) Buffer.push_back(0);
    const size_t PlainAt = Buffer.size();
    Buffer.insert(Buffer.end(), Plain.begin(), Plain.end());
    Buffer.push_back(0);  // an address for an empty block
    std::unique_ptr<LZ4_streamHC_t, int (*)(LZ4_streamHC_t*)> State(LZ4_createStreamHC(), LZ4_freeStreamHC);
    if (!State) throw std::bad_alloc();
    LZ4_resetStreamHC(State.get(), Level);
    // Buffer must not grow from here on, since the stream keeps pointers into it.
    LZ4_loadDictHC(State.get(), reinterpret_cast<const char*>(Buffer.data()), DictionarySize);
    TBytes Out(static_cast<size_t>(LZ4_compressBound(Size)));
    const int Packed =
        LZ4_compress_HC_continue(State.get(), reinterpret_cast<const char*>(Buffer.data() + PlainAt),
                                 reinterpret_cast<char*>(Out.data()), Size, static_cast<int>(Out.size()));
    if (Packed <= 0) throw std::runtime_error("fixture: LZ4_compress_HC_continue failed");
    Out.resize(static_cast<size_t>(Packed));
    return Out;
}

TBytes SubBlockChunk(const TBytes& Plain, size_t Block, int Level) {
    return Level == 0 ? SubBlockChunkMadeWith(Plain, true, 1, Block)
                      : SubBlockChunkMadeWith(Plain, false, Level, Block);
}

// Cuts Plain into pieces of Block bytes and compresses them through one stream, so a sub-block can
// refer back to the plain bytes of earlier ones. With 150000 bytes and a Block of 65536 the pieces
// are 65536, 65536 and 18928 bytes. Empty input gives an empty chunk without a header.
TBytes SubBlockChunkMadeWith(const TBytes& Plain, bool Fast, int Parameter, size_t Block) {
    if (Block == 0) throw std::invalid_argument("fixture: sub-blocks need plain bytes");
    const int32_t Size = CheckedSize(Plain.size());
    TBytes Out;
    if (Size == 0) return Out;
    std::unique_ptr<LZ4_streamHC_t, int (*)(LZ4_streamHC_t*)> HC(Fast ? nullptr : LZ4_createStreamHC(),
                                                                 LZ4_freeStreamHC);
    std::unique_ptr<LZ4_stream_t, int (*)(LZ4_stream_t*)> FastStream(Fast ? LZ4_createStream() : nullptr,
                                                                     LZ4_freeStream);
    if (!HC && !FastStream) throw std::bad_alloc();
    if (HC) LZ4_resetStreamHC(HC.get(), Parameter);
    Out.reserve(static_cast<size_t>(LZ4_compressBound(Size)) + (Plain.size() / Block + 1) * 8);
    for (size_t Offset = 0; Offset < Plain.size(); Offset += Block) {
        const int32_t Length = static_cast<int32_t>(std::min(Block, Plain.size() - Offset));
        const int32_t Room = LZ4_compressBound(Length);
        const size_t Header = Out.size();
        // Grows Out to the worst case before To is taken, because growing may move the buffer.
        Out.resize(Header + 8 + static_cast<size_t>(Room));
        const auto* From = reinterpret_cast<const char*>(Plain.data() + Offset);
        auto* To = reinterpret_cast<char*>(Out.data() + Header + 8);
        const int Packed = Fast ? LZ4_compress_fast_continue(FastStream.get(), From, To, Length, Room, Parameter)
                                : LZ4_compress_HC_continue(HC.get(), From, To, Length, Room);
        if (Packed <= 0) throw std::runtime_error("fixture: LZ4 could not compress a sub-block");
        Out.resize(Header + 8 + static_cast<size_t>(Packed));
        // The stored length includes the 8 header bytes: 900 packed bytes are written as 908.
        // SubBlocksOf steps by this number.
        StoreLittle32(Out.data() + Header, 8 + Packed);
        StoreLittle32(Out.data() + Header + 4, Length);
    }
    return Out;
}

// Lists the headers by stepping through Chunk without decoding. A length below 8 could not lead to
// a next header, so the walk stops there, with that entry still listed. Fewer than 8 bytes left
// over are ignored.
std::vector<TSubBlock> SubBlocksOf(const TBytes& Chunk) {
    std::vector<TSubBlock> Blocks;
    for (size_t Offset = 0; Offset + 8 <= Chunk.size();) {
        const TSubBlock Block{Offset, LoadLittle32(&Chunk[Offset]), LoadLittle32(&Chunk[Offset + 4])};
        Blocks.push_back(Block);
        if (Block.Length < 8) break;
        Offset += static_cast<size_t>(Block.Length);
    }
    return Blocks;
}

// ------------------------------------------------------------ stream builder

TStreamBuilder::TStreamBuilder(uint32_t Seed, size_t HeaderSize)
    : FSeed(Seed), FBytes(Incompressible(HeaderSize, static_cast<uint32_t>(Seed ^ HeaderSalt))) {}

TStreamBuilder& TStreamBuilder::AddRaw(const TBytes& Raw) {
    FBytes.insert(FBytes.end(), Raw.begin(), Raw.end());
    return *this;
}

// The methods that add a chunk's bytes end here. FRecords and FPlains grow together, so they share
// an index. Callers take StartOffset from FBytes.size() before the call, which is where Packed
// then lands.
TStreamBuilder& TStreamBuilder::Append(const TBytes& Packed, const TChunkRecord& Record, TBytes Plain) {
    if (FBytes.size() + Packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("fixture: stream larger than a chunk record can address");
    FBytes.insert(FBytes.end(), Packed.begin(), Packed.end());
    FRecords.push_back(Record);
    FPlains.push_back(std::move(Plain));
    return *this;
}

TStreamBuilder& TStreamBuilder::AddPlainChunk(const TBytes& Plain, int Level) {
    const TBytes Packed = PlainBlock(Plain, Level);
    return Append(Packed,
                  {static_cast<int32_t>(FBytes.size()), static_cast<int32_t>(Plain.size()),
                   static_cast<int32_t>(Packed.size()), 2},
                  Plain);
}

TStreamBuilder& TStreamBuilder::AddSubBlockChunk(const TBytes& Plain) {
    const TBytes Packed = SubBlockChunk(Plain);
    return Append(Packed,
                  {static_cast<int32_t>(FBytes.size()), static_cast<int32_t>(Plain.size()),
                   static_cast<int32_t>(Packed.size()), 1},
                  Plain);
}

TStreamBuilder& TStreamBuilder::AddSettingChunk(uint16_t Type, const TBytes& Packed, const TBytes& Plain) {
    return Append(Packed,
                  {static_cast<int32_t>(FBytes.size()), static_cast<int32_t>(Plain.size()),
                   static_cast<int32_t>(Packed.size()), Type},
                  Plain);
}

TStreamBuilder& TStreamBuilder::AddChunk(uint8_t Type, const TBytes& Packed, int32_t UnpackedSize) {
    return Append(Packed,
                  {static_cast<int32_t>(FBytes.size()), UnpackedSize, static_cast<int32_t>(Packed.size()), Type}, {});
}

// Adds a record without adding bytes, so it may point anywhere. The empty plain entry keeps
// FPlains in step with FRecords.
TStreamBuilder& TStreamBuilder::AddRecord(const TChunkRecord& Record) {
    FRecords.push_back(Record);
    FPlains.emplace_back();
    return *this;
}

TStreamBuilder& TStreamBuilder::SetSignature(const TBytes& Signature) {
    if (Signature.size() != static_cast<size_t>(SignatureSize))
        throw std::invalid_argument("fixture: a signature has 512 bytes");
    FSignature = Signature;
    return *this;
}

// A signature set by hand wins. Otherwise it is the stream's first 512 bytes, filled up with
// seeded noise if there are fewer: 200 bytes get 312 of padding. Until 512 are there, adding bytes
// changes the result.
TBytes TStreamBuilder::Signature() const {
    if (!FSignature.empty()) return FSignature;
    const size_t Own = std::min(FBytes.size(), static_cast<size_t>(SignatureSize));
    TBytes Out(FBytes.begin(), FBytes.begin() + static_cast<std::ptrdiff_t>(Own));
    const TBytes Padding = Incompressible(SignatureSize - Own, static_cast<uint32_t>(FSeed ^ PaddingSalt));
    Out.insert(Out.end(), Padding.begin(), Padding.end());
    return Out;
}

// The temporary from Signature() lives until the full expression ends, so the pointer stays good
// for the whole call.
TBytes TStreamBuilder::DatabaseFile() const { return EncodeDatabaseFile(Signature().data(), FRecords); }

TBytes TStreamBuilder::ZlxFile(uint32_t Flags) const { return EncodeZlxFile(Flags, Signature().data(), FRecords); }

// ------------------------------------------------------------- input builder

TInputBuilder& TInputBuilder::AddRaw(const TBytes& Raw) {
    FBytes.insert(FBytes.end(), Raw.begin(), Raw.end());
    return *this;
}

TInputBuilder& TInputBuilder::AddStream(const TStreamBuilder& Stream) {
    return AddStreamPrefix(Stream, Stream.Bytes().size());
}

// Count is cut to the stream's size, so a larger one adds the whole stream. The start is noted
// before the bytes go in, even when Count is 0.
TInputBuilder& TInputBuilder::AddStreamPrefix(const TStreamBuilder& Stream, size_t Count) {
    const TBytes& Bytes = Stream.Bytes();
    Count = std::min(Count, Bytes.size());
    FStarts.push_back(static_cast<int64_t>(FBytes.size()));
    FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Count));
    return *this;
}

std::tuple<int32_t, int32_t, int32_t, int> Fields(const TChunkRecord& Record) {
    return {Record.StartOffset, Record.UnpackedSize, Record.PackedSize, Record.ChunkType};
}

// ---------------------------------------------------------- database writers

namespace {

// One file per stream, named by its place in the list and Suffix.
template <class TFileOf>
void WriteFiles(const std::string& Directory, const TStreamList& Streams, const char* Suffix, TFileOf FileOf) {
    // Wide enough names that byte order is list order for any count.
    size_t Width = 4;
    // Four digits number 10000 files, 0000 to 9999; with 10001 the width becomes 5, and index 7 is
    // then 00007.
    for (size_t Limit = 10000; Streams.size() > Limit; Limit *= 10) ++Width;
    for (size_t I = 0; I < Streams.size(); ++I) {
        const std::string Number = std::to_string(I);
        const std::string Name = std::string(Width - Number.size(), '0') + Number + Suffix;
        WriteFile(Directory + "/" + Name, FileOf(Streams[I].get()));
    }
}

}  // namespace

void WriteDatabase(const std::string& Directory, const TStreamList& Streams) {
    WriteFiles(Directory, Streams, ".zlm", [](const TStreamBuilder& Stream) { return Stream.DatabaseFile(); });
}

void WriteZlxDatabase(const std::string& Directory, const TStreamList& Streams, uint32_t Flags) {
    WriteFiles(Directory, Streams, ".zlx", [Flags](const TStreamBuilder& Stream) { return Stream.ZlxFile(Flags); });
}

void WriteFile(const std::string& Path, const TBytes& Bytes) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    File.close();
    // close() flushes, so this one check after it catches a failed open, write or flush.
    if (!File) throw std::runtime_error("fixture: cannot write " + Path);
}

// mkdtemp fills in the X's in place, so Template has to be a writable array; FPath is copied from
// it only afterwards.
TTempDirectory::TTempDirectory() {
    char Template[] = "/tmp/zeridez-test-XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("fixture: mkdtemp failed");
    FPath = Template;
}

TTempDirectory::~TTempDirectory() {
    // With an error_code, remove_all reports a failure here instead of throwing a filesystem
    // error, which must not leave a destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

}  // namespace zeridez::fixture
