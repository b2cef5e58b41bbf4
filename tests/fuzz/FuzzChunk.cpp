// Arbitrary chunk bytes under arbitrary records, through the codecs and the
// keep rule (a chunk taken as a candidate is checked against its own bytes).
// Layout of a fuzz input: byte 0 chooses the chunk type (modulo 4 as a
// `.zlm` stream's, whole as a `.zlx` stream's), bytes 1-4 the
// record's unpacked size (kept below 4 MiB so runs stay fast; negative values
// pass), the rest is the chunk.
#include <cstdlib>
#include <cstring>
#include <new>

#include "FuzzCommon.h"
#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "common/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez;
    fuzz::PrepareProcessOnce();
    if (Size < 5) return 0;
    const uint8_t Type = Data[0] % 4;
    int32_t Unpacked;
    std::memcpy(&Unpacked, Data + 1, 4);
    if (Unpacked > 0) Unpacked %= 4 << 20;
    // A copy of exactly the chunk's bytes, so that any read past it is seen.
    const std::vector<uint8_t> Chunk(Data + 5, Data + Size);
    const auto Packed = static_cast<int32_t>(Chunk.size());
    TMemoryStream Buffer;
    try {
        DecodeChunk(Chunk.data(), Packed, Unpacked, Type, Buffer);
        DecompressSubBlocks(Chunk.data(), Packed, Buffer);
        const std::optional<TSetting> Setting = RecordSetting(Type, ETypeTable::Level12);
        const TTakenChunk Taken = TakeChunk(Chunk.data(), Packed, Packed, Unpacked, Setting, {}, Buffer);
        if (Taken.Verdict == TTakeVerdict::Candidate) {
            TMemoryStream Again;
            Rebuilds(*Setting, {}, Buffer.Memory(), Taken.UnpackedSize, Chunk.data(), Taken.PackedSize, Again);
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
            Rebuilds(*Named, Dictionary, Buffer.Memory(), Again.UnpackedSize, Chunk.data(), Again.PackedSize, Made);
        }
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
