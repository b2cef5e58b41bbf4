// Each reference compression enters the digest as its setting's type byte,
// its packed size (32-bit little-endian; 0 when the library made nothing) and
// its packed bytes, after the version number: a library that makes one byte
// otherwise, or fails where another succeeds, gets another identity.
#include "codec/LibraryIdentity.h"

#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/ReferenceInput.h"
#include "codec/Setting.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

struct TIdentityVector {
    uint8_t Type;
    int32_t Size;
    uint32_t Seed;
};

// Seeds of their own, so the identity's inputs are not the reference
// vectors' (whose sizes and CRCs doctor checks separately).
constexpr TIdentityVector IdentityVectors[] = {
    {ChunkPlainBlock, 0x20000, 11},
    {ChunkSubBlocks, SubBlockSize + 4321, 12},
    {0x29, 0x10000, 13},            // plain block, HC 9
    {0x6C, 0x10000, 14},            // plain block, HC 12 favoring decompression speed
    {0x89, 0x8000, 15},             // plain block, linked HC 9, after a dictionary of the same size
    {0xC0, 0x10000, 16},            // plain block, fast, acceleration 1
    {0xE1, SubBlockSize + 99, 17},  // sub-block chunk, fast, acceleration 2
};

void AppendLittle32(std::vector<uint8_t>& Bytes, uint32_t Value) {
    uint8_t Field[4];
    StoreLittle<uint32_t>(Field, Value);
    Bytes.insert(Bytes.end(), Field, Field + 4);
}

}  // namespace

std::optional<TSha256> ComputeLibraryIdentity() {
    if (!Lz4Loaded()) return std::nullopt;
    try {
        std::vector<uint8_t> Made;
        AppendLittle32(Made, static_cast<uint32_t>(Lz4VersionNumber()));
        TMemoryStream Buffer;
        for (const TIdentityVector& Vector : IdentityVectors) {
            const TSetting Setting = *ParseSettingType(Vector.Type);
            const std::vector<uint8_t> Input = ReferenceInput(Vector.Size, Vector.Seed);
            int32_t Packed = 0;
            if (Setting.Form == ESettingForm::SubBlocks) {
                const TChunkResult Chunk = CompressSubBlockChunk(Setting, Input.data(), Vector.Size, Buffer);
                Packed = Chunk.Success ? Chunk.PackedSize : 0;
            } else if (Setting.Linked()) {
                // The dictionary is the first half of the input, the block the
                // second, in a buffer of its own.
                const int32_t Half = Vector.Size / 2;
                const std::vector<uint8_t> Block(Input.begin() + Half, Input.end());
                Packed = CompressBlock(Setting, Block.data(), Vector.Size - Half, {Input.data(), Half}, Buffer);
            } else {
                Packed = CompressBlock(Setting, Input.data(), Vector.Size, {}, Buffer);
            }
            if (Packed < 0) Packed = 0;
            Made.push_back(Vector.Type);
            AppendLittle32(Made, static_cast<uint32_t>(Packed));
            Made.insert(Made.end(), Buffer.Memory(), Buffer.Memory() + Packed);
        }
        return Sha256(Made.data(), Made.size());
    } catch (...) {
        return std::nullopt;
    }
}

bool VerdictByBytesAlone(uint8_t Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    return Setting && !Setting->Linked();
}

}  // namespace zeridez
