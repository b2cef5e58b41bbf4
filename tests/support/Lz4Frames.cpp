#include "support/Lz4Frames.h"

#include <stdexcept>

namespace zeridez::fixture {

TBytes Frame(const TBytes& Plain, const TFrameMode& Mode) {
    LZ4F_preferences_t Preferences{};
    Preferences.compressionLevel = Mode.Level;
    Preferences.frameInfo.blockSizeID = Mode.BlockSize;
    Preferences.frameInfo.blockMode = Mode.Linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
    Preferences.frameInfo.blockChecksumFlag = Mode.BlockChecksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    Preferences.frameInfo.contentChecksumFlag =
        Mode.ContentChecksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    Preferences.frameInfo.contentSize = Mode.ContentSize ? Plain.size() : 0;
    Preferences.frameInfo.dictID = Mode.Dictionary;
    TBytes Out(LZ4F_compressFrameBound(Plain.size(), &Preferences));
    const size_t Made = LZ4F_compressFrame(Out.data(), Out.size(), Plain.data(), Plain.size(), &Preferences);
    if (LZ4F_isError(Made)) throw std::runtime_error(LZ4F_getErrorName(Made));
    Out.resize(Made);
    return Out;
}

size_t BlockBytes(LZ4F_blockSizeID_t Id) { return size_t{1} << (8 + 2 * static_cast<int>(Id)); }

TBytes LegacyFrame(const std::vector<TBytes>& Pieces, int Level) {
    TBytes Out;
    PutLe32(Out, 0x184C2102);
    for (const TBytes& Piece : Pieces) {
        const TBytes Block = PlainBlock(Piece, Level);
        PutLe32(Out, static_cast<uint32_t>(Block.size()));
        Out.insert(Out.end(), Block.begin(), Block.end());
    }
    return Out;
}

TBytes Concat(const std::vector<TBytes>& Parts) {
    TBytes All;
    for (const TBytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

void PutLe32(TBytes& Out, uint32_t Value) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

}  // namespace zeridez::fixture
