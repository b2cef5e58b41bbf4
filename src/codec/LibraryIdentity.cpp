// The identity's digest is over, in order: the version number (32-bit
// little-endian), the 32 bytes of the file's SHA-256, then for each reference
// vector its type byte, the packed size it made (32-bit little-endian; 0 when
// the library made nothing) and the CRC-32 of the packed bytes.  A library
// that makes one byte otherwise, or fails where another succeeds, changes a
// vector's size or CRC, and with it the identity.
#include "codec/LibraryIdentity.h"

#include <vector>

#include "codec/Lz4Binding.h"
#include "codec/ReferenceVectors.h"
#include "codec/Setting.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

void AppendLittle32(std::vector<uint8_t>& Bytes, uint32_t Value) {
    uint8_t Field[4];
    StoreLittle<uint32_t>(Field, Value);
    Bytes.insert(Bytes.end(), Field, Field + 4);
}

}  // namespace

TSha256 LibraryIdentityOf(int Version, const TSha256& File, const std::vector<TReferenceResult>& Results) {
    std::vector<uint8_t> Made;
    AppendLittle32(Made, static_cast<uint32_t>(Version));
    Made.insert(Made.end(), File.begin(), File.end());
    for (const TReferenceResult& Result : Results) {
        Made.push_back(Result.Vector->Type);
        AppendLittle32(Made, static_cast<uint32_t>(Result.Size));
        AppendLittle32(Made, Result.Crc);
    }
    return Sha256(Made.data(), Made.size());
}

std::optional<TSha256> ComputeLibraryIdentity() {
    if (!Lz4Loaded()) return std::nullopt;
    try {
        const std::optional<TSha256> File = Lz4FileDigest();
        if (!File) return std::nullopt;
        return LibraryIdentityOf(Lz4VersionNumber(), *File, RunReferenceVectors());
    } catch (...) {
        return std::nullopt;
    }
}

bool VerdictByBytesAlone(TTypeCode Type) {
    // A store's entries hold one type byte.
    if (Escaped(Type)) return false;
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    return Setting && !Setting->Linked() && !Setting->Replayed();
}

}  // namespace zeridez
