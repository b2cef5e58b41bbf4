/*
 * Builds LZ4 frames with liblz4's frame API, legacy frames from single blocks, and frames from the
 * lz4 command-line tool, and takes a frame apart into its blocks again. Both frame API makers
 * translate a TFrameMode into liblz4 preferences first and pass the sizes liblz4 returns through
 * one error check. The reader walks the block size fields itself and leaves only the block
 * decoding to liblz4, carrying the plain bytes along as history. The functions share no state, and
 * failures come out as exceptions.
 */
#include "support/Lz4Frames.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zeridez::fixture {

namespace {

LZ4F_preferences_t PreferencesOf(const TBytes& Plain, const TFrameMode& Mode) {
    LZ4F_preferences_t Preferences{};
    Preferences.compressionLevel = Mode.Level;
    Preferences.favorDecSpeed = Mode.FavorDecompression ? 1 : 0;
    Preferences.frameInfo.blockSizeID = Mode.BlockSize;
    Preferences.frameInfo.blockMode = Mode.Linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
    Preferences.frameInfo.blockChecksumFlag = Mode.BlockChecksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    Preferences.frameInfo.contentChecksumFlag =
        Mode.ContentChecksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    // Zero means "size unknown" to liblz4, so an empty Plain gets no size field even when the mode
    // asks for one.
    Preferences.frameInfo.contentSize = Mode.ContentSize ? Plain.size() : 0;
    Preferences.frameInfo.dictID = Mode.Dictionary;
    Preferences.autoFlush = Mode.AutoFlush ? 1 : 0;
    return Preferences;
}

// LZ4F calls return errors as special size_t values, so a result must pass here before it is used
// as a length.
void Check(size_t Made) {
    if (LZ4F_isError(Made)) throw std::runtime_error(LZ4F_getErrorName(Made));
}

}  // namespace

TBytes Frame(const TBytes& Plain, const TFrameMode& Mode) {
    const LZ4F_preferences_t Preferences = PreferencesOf(Plain, Mode);
    TBytes Out(LZ4F_compressFrameBound(Plain.size(), &Preferences));
    const size_t Made = LZ4F_compressFrame(Out.data(), Out.size(), Plain.data(), Plain.size(), &Preferences);
    Check(Made);
    Out.resize(Made);
    return Out;
}

TBytes StreamedFrame(const TBytes& Plain, size_t Update, const TFrameMode& Mode) {
    if (Update == 0) throw std::invalid_argument("fixture: updates of no bytes");
    const LZ4F_preferences_t Preferences = PreferencesOf(Plain, Mode);
    std::unique_ptr<LZ4F_cctx, LZ4F_errorCode_t (*)(LZ4F_cctx*)> Context(nullptr, LZ4F_freeCompressionContext);
    LZ4F_cctx* Made = nullptr;
    Check(LZ4F_createCompressionContext(&Made, LZ4F_VERSION));
    Context.reset(Made);
    // One output buffer serves begin, update and end: the bound covers a full update plus data
    // liblz4 still holds back, and the extra room is for the header.
    TBytes Out(LZ4F_compressBound(Update, &Preferences) + LZ4F_HEADER_SIZE_MAX);
    TBytes Input(Update);
    const size_t Header = LZ4F_compressBegin(Context.get(), Out.data(), Out.size(), &Preferences);
    Check(Header);
    TBytes Frame(Out.begin(), Out.begin() + static_cast<long>(Header));
    for (size_t Offset = 0; Offset < Plain.size(); Offset += Update) {
        const size_t Piece = std::min(Update, Plain.size() - Offset);
        // Overwriting the same input each time is allowed because the null options below promise
        // no stable source, so liblz4 keeps the history of linked blocks itself.
        std::memcpy(Input.data(), Plain.data() + Offset, Piece);
        const size_t Written = LZ4F_compressUpdate(Context.get(), Out.data(), Out.size(), Input.data(), Piece, nullptr);
        Check(Written);
        // Written may be 0 while liblz4 is still filling a block; compressEnd flushes what
        // remains.
        Frame.insert(Frame.end(), Out.begin(), Out.begin() + static_cast<long>(Written));
    }
    const size_t Written = LZ4F_compressEnd(Context.get(), Out.data(), Out.size(), nullptr);
    Check(Written);
    Frame.insert(Frame.end(), Out.begin(), Out.begin() + static_cast<long>(Written));
    return Frame;
}

TBytes Lz4Tool(const TBytes& Plain, const std::string& Options) {
    TTempDirectory Directory;
    const std::string Input = Directory.Path() + "/input";
    const std::string Output = Directory.Path() + "/output";
    WriteFile(Input, Plain);
    // Options go in unquoted so that the shell splits them into separate arguments.
    const std::string Command = "lz4 -q -f " + Options + " " + Input + " " + Output;
    if (std::system(Command.c_str()) != 0) throw std::runtime_error(Command + " failed");
    std::ifstream File(Output, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(File), {});
}

// Holds for ids 4 to 7: 4 gives 1 << 16 (64 KiB), 7 gives 1 << 22 (4 MiB).
size_t BlockBytes(LZ4F_blockSizeID_t Id) { return size_t{1} << (8 + 2 * static_cast<int>(Id)); }

// Writes no end mark, as the legacy format has none. FrameBlocks decodes a piece only up to 8 MiB.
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

std::vector<TFrameBlock> FrameBlocks(const TBytes& Bytes) {
    const auto Load = [&](size_t At) {
        if (At + 4 > Bytes.size()) throw std::runtime_error("frame cut short");
        return static_cast<uint32_t>(LoadLittle32(Bytes.data() + At));
    };
    const uint32_t Magic = Load(0);
    const bool Legacy = Magic == 0x184C2102;
    if (!Legacy && Magic != 0x184D2204) throw std::runtime_error("no LZ4 frame");
    size_t At = 4;
    size_t MaxPlain = size_t{8} << 20;  // a legacy block's plain bytes
    bool BlockChecksum = false;
    if (!Legacy) {
        if (At + 3 > Bytes.size()) throw std::runtime_error("frame cut short");
        const uint8_t Flags = Bytes[At];
        MaxPlain = BlockBytes(static_cast<LZ4F_blockSizeID_t>((Bytes[At + 1] >> 4) & 7));
        BlockChecksum = (Flags & 0x10) != 0;
        // Skips flags, block descriptor and header checksum, then the optional content size and
        // dictionary id: with both, blocks start at 4 + 3 + 8 + 4 = 19.
        At += 3 + ((Flags & 0x08) ? 8 : 0) + ((Flags & 0x01) ? 4 : 0);
    }
    std::vector<TFrameBlock> Blocks;
    TBytes All;
    while (At + 4 <= Bytes.size()) {
        const uint32_t Field = Load(At);
        if (!Legacy && Field == 0) break;
        if (Legacy && Field == 0x184C2102) break;  // the next legacy frame
        At += 4;
        TFrameBlock Block;
        // The top bit marks a stored block and the rest is its size: 0x80010000 is 65,536 stored
        // bytes.
        Block.Stored = !Legacy && (Field & 0x80000000u) != 0;
        const size_t Size = Field & 0x7FFFFFFFu;
        if (At + Size > Bytes.size()) throw std::runtime_error("block cut short");
        Block.Packed.assign(Bytes.begin() + static_cast<long>(At), Bytes.begin() + static_cast<long>(At + Size));
        // A block checksum is stepped over, not verified.
        At += Size + (BlockChecksum ? 4 : 0);
        if (Block.Stored) {
            Block.Plain = Block.Packed;
        } else {
            Block.Plain.resize(MaxPlain);
            // Linked blocks reach back at most 64 KiB: after 100,000 plain bytes the dictionary
            // starts at 34,464. Independent blocks get it too but never refer to it.
            const size_t Dictionary = std::min<size_t>(All.size(), 0x10000);
            const int Made = LZ4_decompress_safe_usingDict(
                reinterpret_cast<const char*>(Block.Packed.data()), reinterpret_cast<char*>(Block.Plain.data()),
                static_cast<int>(Size), static_cast<int>(MaxPlain),
                reinterpret_cast<const char*>(All.data() + All.size() - Dictionary), static_cast<int>(Dictionary));
            if (Made < 0) throw std::runtime_error("block does not decode");
            Block.Plain.resize(static_cast<size_t>(Made));
        }
        Block.PlainStart = All.size();
        // Stored blocks join the history as well, since later linked blocks may refer to them.
        All.insert(All.end(), Block.Plain.begin(), Block.Plain.end());
        Blocks.push_back(std::move(Block));
    }
    return Blocks;
}

TBytes Concat(const std::vector<TBytes>& Parts) {
    TBytes All;
    for (const TBytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

void PutLe32(TBytes& Out, uint32_t Value) {
    // Shifting gives little-endian order on every host: 0x184C2102 becomes 02 21 4C 18.
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

}  // namespace zeridez::fixture
