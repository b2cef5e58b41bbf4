// Arbitrary chunk bytes under arbitrary records, through the codecs and the
// keep rule, each result held against what the codec promises and against
// liblz4 called directly:
//
// - a plain block that DecodeChunk takes is strictly smaller than its record's
//   size and decodes to exactly that size, the bytes liblz4's own decoder
//   makes of it in the same room; one it turns down is one liblz4 cannot
//   decode to that size;
// - a sub-block chunk that DecompressSubBlocks takes is its headers' walk to
//   the chunk's end, every block decoding (after the plain bytes before it)
//   to its header's plain size, and liblz4's bytes; one it turns down has a
//   header or a block that is not so;
// - what Rebuilds accepts does rebuild: the decoder's CompressChunk makes its
//   packed bytes again, and for a `.zlm` type the fixtures' own liblz4 calls
//   make them too; what it turns down, those calls do not make.
//
// Layout of a fuzz input: byte 0 chooses the chunk type (modulo 4 as a `.zlm`
// stream's, whole as a `.zlx` stream's), bytes 1-4 the record's unpacked
// size (kept below 4 MiB so runs stay fast; negative values pass), the rest
// is the chunk.
#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "FuzzCommon.h"
#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/Setting.h"
#include "common/Errors.h"

namespace {

using namespace zeridez;
using fixture::TBytes;

void Require(bool Holds) {
    if (!Holds) std::abort();
}

bool SameBytes(const uint8_t* Made, int64_t Size, const TBytes& Want) {
    return Size == static_cast<int64_t>(Want.size()) && std::equal(Want.begin(), Want.end(), Made);
}

// Room for liblz4's decoder, left unfilled: most records claim megabytes
// that a short chunk never decodes to, and filling them would cost more than
// the rest of the run.
class TRoom {
public:
    explicit TRoom(int64_t Size) : FSize(Size), FBytes(std::make_unique_for_overwrite<uint8_t[]>(Size)) {}
    uint8_t* Data() const { return FBytes.get(); }
    int64_t Size() const { return FSize; }
    TBytes Bytes(int64_t Count) const { return TBytes(FBytes.get(), FBytes.get() + Count); }

private:
    int64_t FSize;
    std::unique_ptr<uint8_t[]> FBytes;
};

// What liblz4 makes of one plain block of the chunk in Room bytes (the room
// the codec gives it), if it decodes to exactly UnpackedSize.
std::optional<TBytes> PlainBlockOf(const TBytes& Chunk, int32_t UnpackedSize, int64_t Room) {
    const auto Packed = static_cast<int32_t>(Chunk.size());
    if (Packed <= 0 || UnpackedSize <= Packed) return std::nullopt;
    const TRoom Plain(std::max<int64_t>(Room, UnpackedSize));
    const int Made = LZ4_decompress_safe(reinterpret_cast<const char*>(Chunk.data()),
                                         reinterpret_cast<char*>(Plain.Data()), Packed, static_cast<int>(Plain.Size()));
    if (Made != UnpackedSize) return std::nullopt;
    return Plain.Bytes(Made);
}

// The chunk read as sub-blocks: headers walked from its start to exactly its
// end, each block decoded by liblz4 after the plain bytes before it, in one
// buffer of at least Room bytes (the codec's), to exactly its header's plain
// size.  A header that claims more than LZ4 can expand its block to cannot
// decode to it, and sizes no buffer.
std::optional<TBytes> SubBlocksOf(const TBytes& Chunk, int64_t Room) {
    struct THeader {
        int64_t At, Length, Plain;
    };
    std::vector<THeader> Headers;
    int64_t Walked = 0, Total = 0;
    const auto Size = static_cast<int64_t>(Chunk.size());
    while (Walked < Size) {
        if (Size - Walked < SubBlockHeaderSize) return std::nullopt;
        const int64_t Length = fixture::LoadLittle32(Chunk.data() + Walked);
        const int64_t Plain = fixture::LoadLittle32(Chunk.data() + Walked + 4);
        if (Length < SubBlockHeaderSize || Walked + Length > Size || Plain < 0) return std::nullopt;
        if (Plain > MaxExpansion * (Length - SubBlockHeaderSize)) return std::nullopt;
        Headers.push_back({Walked, Length, Plain});
        Walked += Length;
        Total += Plain;
    }
    if (Headers.empty() || Total > INT32_MAX) return std::nullopt;
    const TRoom Out(std::max<int64_t>({Room, Total, 1}));
    int64_t Decoded = 0;
    for (const THeader& Header : Headers) {
        auto* Destination = reinterpret_cast<char*>(Out.Data() + Decoded);
        const int Made = LZ4_decompress_safe_usingDict(
            reinterpret_cast<const char*>(Chunk.data() + Header.At + SubBlockHeaderSize), Destination,
            static_cast<int>(Header.Length - SubBlockHeaderSize), static_cast<int>(Out.Size() - Decoded),
            reinterpret_cast<const char*>(Out.Data()), static_cast<int>(Decoded));
        if (Made != Header.Plain) return std::nullopt;
        Decoded += Made;
    }
    return Out.Bytes(Decoded);
}

void CheckSubBlocks(const TBytes& Chunk, const TChunkResult& Result, const TMemoryStream& Buffer, int64_t Room) {
    const std::optional<TBytes> Want = SubBlocksOf(Chunk, Room);
    Require(Result.Success == Want.has_value());
    if (!Want) return;
    Require(Result.PackedSize == static_cast<int32_t>(Chunk.size()));
    Require(SameBytes(Buffer.Memory(), Result.UnpackedSize, *Want));
}

// Whether Setting makes the chunk's packed bytes again from the plain bytes
// Taken left in Buffer, as the decoder makes them.
bool DecoderRebuilds(const TSetting& Setting, TDictionary Dictionary, const TMemoryStream& Buffer,
                     const TTakenChunk& Taken, const TBytes& Chunk) {
    TMemoryStream Made;
    try {
        const int32_t Size = CompressChunk(Setting, Buffer.Memory(), Taken.UnpackedSize, Dictionary, Made);
        return Size == Taken.PackedSize && std::equal(Chunk.begin(), Chunk.begin() + Size, Made.Memory());
    } catch (const EZeridez&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    fuzz::PrepareProcessOnce();
    if (Size < 5) return 0;
    const uint8_t Type = Data[0] % 4;
    int32_t Unpacked;
    std::memcpy(&Unpacked, Data + 1, 4);
    if (Unpacked > 0) Unpacked %= 4 << 20;
    // A copy of exactly the chunk's bytes, so that any read past it is seen.
    const TBytes Chunk(Data + 5, Data + Size);
    const auto Packed = static_cast<int32_t>(Chunk.size());
    TMemoryStream Buffer;
    try {
        // The room each decode gets is the buffer's length, grown to what the
        // record or the headers ask for.
        int64_t Room = std::max<int64_t>(Buffer.Length(), Unpacked);
        const TChunkResult Decoded = DecodeChunk(Chunk.data(), Packed, Unpacked, Type, Buffer);
        if (Type == ChunkSubBlocks) {
            CheckSubBlocks(Chunk, Decoded, Buffer, Room);
        } else {
            const std::optional<TBytes> Want = PlainBlockOf(Chunk, Unpacked, Room);
            Require(Decoded.Success == Want.has_value());
            if (Want) {
                Require(Decoded.PackedSize == Packed && Decoded.UnpackedSize == Unpacked);
                Require(SameBytes(Buffer.Memory(), Decoded.UnpackedSize, *Want));
            }
        }
        Room = Buffer.Length();
        CheckSubBlocks(Chunk, DecompressSubBlocks(Chunk.data(), Packed, Buffer), Buffer, Room);

        const std::optional<TSetting> Setting = RecordSetting(Type, ETypeTable::Level12);
        const TTakenChunk Taken = TakeChunk(Chunk.data(), Packed, Packed, Unpacked, Setting, {}, Buffer);
        if (Taken.Verdict == TTakeVerdict::Candidate) {
            TMemoryStream Again;
            const bool Accepted =
                Rebuilds(*Setting, {}, Buffer.Memory(), Taken.UnpackedSize, Chunk.data(), Taken.PackedSize, Again);
            // The fixtures' liblz4 calls make level 12 as both modes do.
            const TBytes Plain(Buffer.Memory(), Buffer.Memory() + Taken.UnpackedSize);
            const TBytes Made =
                Setting->Form == ESettingForm::SubBlocks ? fixture::SubBlockChunk(Plain) : fixture::PlainBlock(Plain);
            Require(Accepted == SameBytes(Chunk.data(), Taken.PackedSize, Made));
            if (Accepted) Require(DecoderRebuilds(*Setting, {}, Buffer, Taken, Chunk));
        }
        // The same bytes in a `.zlx` stream under the whole first byte, with
        // the chunk's own bytes as a linked block's dictionary; there a plain
        // block's record size is a bound it never decodes past.
        const std::optional<TSetting> Named = RecordSetting(Data[0], ETypeTable::Settings);
        const TDictionary Dictionary{Chunk.data(), Packed};
        const TTakenChunk Again = TakeChunk(Chunk.data(), Packed, Packed, Unpacked, Named, Dictionary, Buffer,
                                            PlainSizeRule(ETypeTable::Settings));
        const bool SubBlocks = Named && Named->Form == ESettingForm::SubBlocks;
        if (Again.Verdict != TTakeVerdict::NoRow && !SubBlocks && Again.UnpackedSize > Unpacked) std::abort();
        if (Again.Verdict == TTakeVerdict::Candidate) {
            TMemoryStream Made;
            if (Rebuilds(*Named, Dictionary, Buffer.Memory(), Again.UnpackedSize, Chunk.data(), Again.PackedSize, Made))
                Require(DecoderRebuilds(*Named, Dictionary, Buffer, Again, Chunk));
        }
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
