// The keep rule.
//
// Taking a chunk costs one decode; the checks that need no decode come first,
// so a hostile record costs nothing.  The cut check runs on a chunk that
// decoded, whose headers are therefore sound: it only compares the plain
// lengths they state with those a recompression writes.
//
// The rebuild check compares bytes and nothing else: a plain block by its
// length and then its bytes, a sub-block chunk as it is made and then by its
// length (the input's chunk may run on past a recompression that matched all
// the way).  A checksum of either side could only reject what the
// comparison rejects.
#include "codec/KeepRule.h"

#include <cstring>

#include "codec/Chunk.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// Whether the sub-block chunk of Size bytes at Chunk is cut as the
// recompression cuts: every piece but the last SubBlockSize plain bytes, the
// last 1 to SubBlockSize.  Any other cut puts other plain lengths in the
// headers than a recompression writes.
bool CutAsRecompressed(const uint8_t* Chunk, int32_t Size) {
    int64_t At = 0;
    while (At < Size) {
        if (Size - At < SubBlockHeaderSize) return false;
        const auto Length = LoadLittle<int32_t>(Chunk + At);
        const auto Plain = LoadLittle<int32_t>(Chunk + At + 4);
        if (Length < SubBlockHeaderSize) return false;
        At += Length;
        if (At < Size ? Plain != SubBlockSize : Plain <= 0 || Plain > SubBlockSize) return false;
    }
    return true;
}

}  // namespace

TStepPlace StepPlaceOf(int64_t Start) {
    TStepPlace Place;
    Place.Step = Start > 0 ? (Start - 1) / WindowStep : 0;
    Place.Into = Start - Place.Step * WindowStep;
    return Place;
}

std::optional<TSetting> RecordSetting(TTypeCode Type, ETypeTable Table) {
    if (Table == ETypeTable::Level12 && Type != ChunkSubBlocks && Type != ChunkPlainBlock) return std::nullopt;
    return ParseSettingType(Type);
}

TTakenChunk TakeChunk(const uint8_t* Packed, int64_t Available, int32_t PackedSize, int32_t UnpackedSize,
                      const std::optional<TSetting>& Setting, TDictionary Dictionary, TMemoryStream& Buffer,
                      EPlainSize Size) {
    TTakenChunk Taken;
    if (PackedSize <= 0 || PackedSize > Available) return Taken;
    const bool SubBlocks = Setting && Setting->Form == ESettingForm::SubBlocks;
    const int64_t MostPlain = MaxExpansion * PackedSize;
    if (UnpackedSize < 0 || UnpackedSize > MostPlain) {
        // A plain block must decode to exactly the record's size, so it
        // fails; a sub-block chunk reports its own total and needs only a
        // hint.
        if (!SubBlocks) return Taken;
        UnpackedSize = UnpackedSize < 0 ? 0 : static_cast<int32_t>(MostPlain);
    }
    // A stored block's plain bytes are its packed bytes.
    if (Setting && Setting->Stored()) {
        if (UnpackedSize != PackedSize && !(Size == EPlainSize::AtMost && UnpackedSize >= PackedSize)) return Taken;
        Buffer.SetSize(PackedSize);
        std::memcpy(Buffer.Memory(), Packed, static_cast<size_t>(PackedSize));
        return {TTakeVerdict::Candidate, PackedSize, PackedSize};
    }
    const TChunkResult Decoded =
        Setting && (Setting->Linked() || Setting->Replayed())
            ? DecodeLinkedBlock(Packed, PackedSize, UnpackedSize, Dictionary, Buffer, Size)
            : DecodeChunk(Packed, PackedSize, UnpackedSize, SubBlocks ? ChunkSubBlocks : ChunkPlainBlock, Buffer, Size);
    if (!Decoded.Success || Decoded.PackedSize <= 0 || Decoded.UnpackedSize < 0) return Taken;
    if (Decoded.PackedSize > Available) return Taken;
    Taken.PackedSize = Decoded.PackedSize;
    Taken.UnpackedSize = Decoded.UnpackedSize;
    const bool Rebuildable = Setting && (!SubBlocks || CutAsRecompressed(Packed, Decoded.PackedSize));
    Taken.Verdict = Rebuildable ? TTakeVerdict::Candidate : TTakeVerdict::Rejected;
    return Taken;
}

bool Rebuilds(const TSetting& Setting, TDictionary Dictionary, const uint8_t* Plain, int32_t PlainSize,
              const uint8_t* Packed, int32_t PackedSize, TMemoryStream& Buffer) noexcept {
    try {
        if (!Setting.Valid()) return false;
        if (Setting.Form == ESettingForm::SubBlocks) {
            // Given up at the first sub-block that differs.
            const TChunkResult Again = CompressSubBlockChunk(Setting, Plain, PlainSize, Buffer, Packed, PackedSize);
            return Again.Success && Again.PackedSize > 0 && Again.PackedSize == PackedSize;
        }
        const int32_t Length = CompressBlock(Setting, Plain, PlainSize, Dictionary, Buffer);
        return Length > 0 && Length == PackedSize &&
               std::memcmp(Buffer.Memory(), Packed, static_cast<size_t>(Length)) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace zeridez
