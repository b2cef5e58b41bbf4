// LZ4 settings: the type byte both ways, the library calls of each setting,
// and the search for the setting that made a chunk.
//
// Linked settings hand the library the dictionary and the block in two ways
// that make different bytes: with the block in a buffer of its own the
// library copies matches across the gap between the two (its external
// dictionary), with the block right behind the dictionary it sees one run of
// bytes.  So the first must never be handed a block that happens to lie right
// behind its dictionary, and the second copies the two together unless they
// already are.
//
// The search (FindSetting) must not cost much more than one compression of
// the block at level 12.  Candidates other than the cheap fast ones are first
// tried on a prefix of the block, a fraction of it.  Compressing a prefix
// makes the same sequences as compressing the whole block except near the
// prefix's end: only a match that the prefix's end cuts short changes, and
// with it the choices the library made in the window of positions before it
// (the optimal parser plans at most a few thousand positions ahead, the lazy
// one three matches).  A candidate whose prefix output differs from the
// block's packed bytes in a sequence that starts in the first half of the
// prefix, and well before any match that reaches the prefix's end, cannot be
// the setting; any other is compressed whole and compared.
#include "codec/Setting.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "codec/LibraryState.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// Type byte families, in the high 3 bits.
constexpr uint8_t FamilyMask = 0xE0;
constexpr uint8_t ParameterMask = 0x1F;
constexpr uint8_t FamilyHC = 0x20;
constexpr uint8_t FamilySubBlockHC = 0x40;
constexpr uint8_t FamilyFavorDecompression = 0x60;
constexpr uint8_t FamilyLinkedHC = 0x80;
constexpr uint8_t FamilyLinkedHCContiguous = 0xA0;
constexpr uint8_t FamilyFast = 0xC0;
constexpr uint8_t FamilySubBlockFast = 0xE0;

// Favor-decompression-speed changes only the optimal parser's levels.
constexpr int MinFavorLevel = 10;

// The largest block of a frame, for favor-decompression-speed, which only the
// frame API sets.
constexpr int32_t MaxFrameBlock = 4 << 20;
constexpr uint32_t FrameMagic = 0x184D2204;
constexpr size_t FrameHeaderSize = 7;         // magic, flags, block size id, header checksum
constexpr uint8_t FrameFlagsOptional = 0x09;  // content size, dictionary id
constexpr uint32_t StoredBlockBit = 0x80000000u;

// The prefix a candidate is first tried on: a 32nd of the block, at least 16
// KiB; blocks shorter than twice that are compressed whole at once.  The
// cost of a prefix is not in proportion to its share of the block (the
// start of a program, its tables of names, costs level 12 a third of the
// time of 4 MiB in its first 512 KiB), so the share is small.
constexpr int32_t FilterFraction = 32;
constexpr int32_t MinFilterPrefix = 16 << 10;
// Positions before a match cut short by the prefix's end whose sequences it
// may change: the optimal parser's window, and a margin.
constexpr int32_t FilterWindow = 8 << 10;
// An LZ4 block ends in at least this many literals: a match that ends here
// may have been cut short by the end.
constexpr int32_t LastLiterals = 5;

TSetting Make(ESettingForm Form, ESettingMode Mode, int Parameter) { return {Form, Mode, Parameter}; }

bool InRange(int Value, int Low, int High) { return Low <= Value && Value <= High; }

// An empty block may have no address, and the HC parser walks from its
// source's address minus a margin even for no bytes, which wraps around
// below a null pointer.
const uint8_t* Addressed(const uint8_t* Source, int32_t Size) {
    static const uint8_t Nothing = 0;
    return Size == 0 || !Source ? &Nothing : Source;
}

TDictionary LastWindow(TDictionary Dictionary) {
    if (Dictionary.Size <= 0) return {Addressed(nullptr, 0), 0};
    if (Dictionary.Size > LinkedDictionarySize) {
        Dictionary.Data += Dictionary.Size - LinkedDictionarySize;
        Dictionary.Size = LinkedDictionarySize;
    }
    return Dictionary;
}

int32_t CompressFavorDecompression(int Level, const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer) {
    if (PlainSize > MaxFrameBlock) return 0;
    LZ4F_preferences_t Preferences{};
    Preferences.frameInfo.blockSizeID = LZ4F_max4MB;
    Preferences.frameInfo.blockMode = LZ4F_blockIndependent;
    Preferences.compressionLevel = Level;
    Preferences.favorDecSpeed = 1;
    const size_t Bound = Lz4FrameCompressFrameBound(static_cast<size_t>(PlainSize), &Preferences);
    TMemoryStream Frame;
    Frame.SetSize(static_cast<int64_t>(Bound));
    const size_t Made =
        Lz4FrameCompressFrame(Frame.Memory(), Bound, Source, static_cast<size_t>(PlainSize), &Preferences);
    if (Lz4FrameIsError(Made) || Made < FrameHeaderSize + 4) return 0;
    const uint8_t* const Bytes = Frame.Memory();
    if (LoadLittle<uint32_t>(Bytes) != FrameMagic || (Bytes[4] & FrameFlagsOptional) != 0) return 0;
    // A stored block is the library saying it could not shrink the bytes; no
    // block at all is an empty source.
    const uint32_t Field = LoadLittle<uint32_t>(Bytes + FrameHeaderSize);
    if ((Field & StoredBlockBit) != 0 || Field == 0 || Field > Made - FrameHeaderSize - 4) return 0;
    std::memcpy(Buffer.Memory(), Bytes + FrameHeaderSize + 4, Field);
    return static_cast<int32_t>(Field);
}

int32_t CompressLinked(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                       TMemoryStream& Buffer) {
    Dictionary = LastWindow(Dictionary);
    const uint8_t* const DictionaryEnd = Dictionary.Data + Dictionary.Size;
    TMemoryStream Scratch;
    if (Setting.Mode == ESettingMode::LinkedHCContiguous && Source != DictionaryEnd) {
        Scratch.SetSize(int64_t{Dictionary.Size} + PlainSize);
        std::memcpy(Scratch.Memory(), Dictionary.Data, static_cast<size_t>(Dictionary.Size));
        std::memcpy(Scratch.Memory() + Dictionary.Size, Source, static_cast<size_t>(PlainSize));
        Dictionary.Data = Scratch.Memory();
        Source = Scratch.Memory() + Dictionary.Size;
    } else if (Setting.Mode == ESettingMode::LinkedHC && Source == DictionaryEnd && Dictionary.Size > 0) {
        // One byte of room in front, in case the copy lands right behind the
        // dictionary after all.
        Scratch.SetSize(int64_t{PlainSize} + 1);
        uint8_t* Copy = Scratch.Memory() == DictionaryEnd ? Scratch.Memory() + 1 : Scratch.Memory();
        std::memcpy(Copy, Source, static_cast<size_t>(PlainSize));
        Source = Copy;
    }
    THCState State;
    Lz4ResetStreamHC(State.Get(), Setting.Parameter);
    Lz4LoadDictHC(State.Get(), reinterpret_cast<const char*>(Dictionary.Data), Dictionary.Size);
    return Lz4CompressHCContinue(State.Get(), reinterpret_cast<const char*>(Source),
                                 reinterpret_cast<char*>(Buffer.Memory()), PlainSize, Room(Buffer, 0));
}

// ---- the search's filter

// Where a byte of a block the library made falls in its plain bytes, and its
// last match.
struct TSequenceWalk {
    int64_t PlainAtByte = -1;     // plain position of the sequence holding the byte; -1 past the block
    int64_t LastMatchStart = -1;  // plain position where the last match begins; -1 for none
    int64_t LastMatchEnd = -1;
};

TSequenceWalk Walk(const uint8_t* Block, int64_t Size, int64_t Byte) {
    TSequenceWalk Result;
    int64_t At = 0;
    int64_t Plain = 0;
    const auto Length = [&](int64_t Value) {
        if (Value != 15) return Value;
        while (At < Size) {
            const uint8_t More = Block[At++];
            Value += More;
            if (More != 255) break;
        }
        return Value;
    };
    while (At < Size) {
        const int64_t SequenceStart = At;
        const int64_t SequencePlain = Plain;
        const uint8_t Token = Block[At++];
        const int64_t Literals = Length(Token >> 4);
        At += Literals;
        Plain += Literals;
        const bool Last = At + 2 > Size;  // the block's last literals
        if (!Last) {
            At += 2;
            Result.LastMatchStart = Plain;
            Plain += Length(Token & 15) + 4;
            Result.LastMatchEnd = Plain;
        }
        if (Result.PlainAtByte < 0 && SequenceStart <= Byte && Byte < At) Result.PlainAtByte = SequencePlain;
        if (Last) break;
    }
    return Result;
}

// False only if the candidate's output for the first Prefix plain bytes
// shows that it cannot make Expected.
bool MayMake(const uint8_t* Made, int64_t MadeSize, int32_t Prefix, const uint8_t* Expected, int64_t ExpectedSize) {
    const int64_t Common = std::min(MadeSize, ExpectedSize);
    int64_t Differs = 0;
    while (Differs < Common && Made[Differs] == Expected[Differs]) ++Differs;
    if (Differs == MadeSize) return true;  // all it made agrees
    const TSequenceWalk Walked = Walk(Made, MadeSize, Differs);
    int64_t Reach = Prefix / 2;
    if (Walked.LastMatchEnd >= Prefix - LastLiterals - 1)
        Reach = std::min<int64_t>(Reach, Walked.LastMatchStart - FilterWindow);
    return Walked.PlainAtByte < 0 || Walked.PlainAtByte >= Reach;
}

// The first Size plain bytes compressed by Setting: for a sub-block setting
// the first sub-block alone (Size at most SubBlockSize), without its header.
// The packed bytes are at Buffer.Memory() + the result's first.
std::pair<int64_t, int64_t> Made(const TSetting& Setting, const uint8_t* Plain, int32_t Size, TDictionary Dictionary,
                                 TMemoryStream& Buffer) {
    if (Setting.Form == ESettingForm::PlainBlock) return {0, CompressBlock(Setting, Plain, Size, Dictionary, Buffer)};
    const TChunkResult Chunk = CompressSubBlockChunk(Setting, Plain, Size, Buffer);
    return {SubBlockHeaderSize, Chunk.PackedSize - SubBlockHeaderSize};
}

}  // namespace

// ---- the type byte

bool TSetting::Valid() const {
    const bool Plain = Form == ESettingForm::PlainBlock;
    switch (Mode) {
        case ESettingMode::HC:
            return InRange(Parameter, 1, MaxHCLevel);
        case ESettingMode::HCFavorDecompression:
            return Plain && InRange(Parameter, MinFavorLevel, MaxHCLevel);
        case ESettingMode::LinkedHC:
        case ESettingMode::LinkedHCContiguous:
            return Plain && InRange(Parameter, 1, MaxHCLevel);
        case ESettingMode::Fast:
            return InRange(Parameter, 1, MaxAcceleration);
    }
    return false;
}

std::optional<TSetting> ParseSettingType(uint8_t Type) {
    if (Type == ChunkSubBlocks) return Make(ESettingForm::SubBlocks, ESettingMode::HC, CompressionLevel);
    if (Type == ChunkPlainBlock) return Make(ESettingForm::PlainBlock, ESettingMode::HC, CompressionLevel);
    const int Parameter = Type & ParameterMask;
    TSetting Setting;
    switch (Type & FamilyMask) {
        case FamilyHC:
            Setting = Make(ESettingForm::PlainBlock, ESettingMode::HC, Parameter);
            break;
        case FamilySubBlockHC:
            Setting = Make(ESettingForm::SubBlocks, ESettingMode::HC, Parameter);
            break;
        case FamilyFavorDecompression:
            Setting = Make(ESettingForm::PlainBlock, ESettingMode::HCFavorDecompression, Parameter);
            break;
        case FamilyLinkedHC:
            Setting = Make(ESettingForm::PlainBlock, ESettingMode::LinkedHC, Parameter);
            break;
        case FamilyLinkedHCContiguous:
            Setting = Make(ESettingForm::PlainBlock, ESettingMode::LinkedHCContiguous, Parameter);
            break;
        case FamilyFast:
            Setting = Make(ESettingForm::PlainBlock, ESettingMode::Fast, Parameter + 1);
            break;
        case FamilySubBlockFast:
            Setting = Make(ESettingForm::SubBlocks, ESettingMode::Fast, Parameter + 1);
            break;
        default:
            return std::nullopt;
    }
    if (!Setting.Valid()) return std::nullopt;
    return Setting;
}

TSetting UnextendedSetting(uint8_t Type) {
    return Make(Type == ChunkSubBlocks ? ESettingForm::SubBlocks : ESettingForm::PlainBlock, ESettingMode::HC,
                CompressionLevel);
}

uint8_t SettingType(const TSetting& Setting) {
    if (!Setting.Valid()) return ChunkRejected;
    const bool Plain = Setting.Form == ESettingForm::PlainBlock;
    const auto Level = static_cast<uint8_t>(Setting.Parameter);
    switch (Setting.Mode) {
        case ESettingMode::HC:
            if (Setting.Parameter == CompressionLevel) return Plain ? ChunkPlainBlock : ChunkSubBlocks;
            return (Plain ? FamilyHC : FamilySubBlockHC) | Level;
        case ESettingMode::HCFavorDecompression:
            return FamilyFavorDecompression | Level;
        case ESettingMode::LinkedHC:
            return FamilyLinkedHC | Level;
        case ESettingMode::LinkedHCContiguous:
            return FamilyLinkedHCContiguous | Level;
        case ESettingMode::Fast:
            return (Plain ? FamilyFast : FamilySubBlockFast) | static_cast<uint8_t>(Setting.Parameter - 1);
    }
    return ChunkRejected;
}

std::string SettingName(const TSetting& Setting) {
    const std::string Level = std::to_string(Setting.Parameter);
    switch (Setting.Mode) {
        case ESettingMode::HC:
            return "HC " + Level;
        case ESettingMode::HCFavorDecompression:
            return "HC " + Level + ", favor decompression speed";
        case ESettingMode::LinkedHC:
            return "linked HC " + Level;
        case ESettingMode::LinkedHCContiguous:
            return "linked HC " + Level + ", contiguous dictionary";
        case ESettingMode::Fast:
            return "fast " + Level;
    }
    return "unknown";
}

// ---- the library calls

int32_t CompressBlock(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer) {
    // Sizes the library refuses give its answer, 0, without asking it.
    if (!Setting.Valid() || Setting.Form != ESettingForm::PlainBlock || PlainSize < 0 || PlainSize > LZ4_MAX_INPUT_SIZE)
        return 0;
    Source = Addressed(Source, PlainSize);
    const int64_t Needed = CompressBound(PlainSize);
    if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
    const auto* From = reinterpret_cast<const char*>(Source);
    auto* To = reinterpret_cast<char*>(Buffer.Memory());
    switch (Setting.Mode) {
        case ESettingMode::HC:
            return CompressHCOnce(From, To, PlainSize, Room(Buffer, 0), Setting.Parameter);
        case ESettingMode::Fast:
            return CompressFastOnce(From, To, PlainSize, Room(Buffer, 0), Setting.Parameter);
        case ESettingMode::HCFavorDecompression:
            return CompressFavorDecompression(Setting.Parameter, Source, PlainSize, Buffer);
        case ESettingMode::LinkedHC:
        case ESettingMode::LinkedHCContiguous:
            return CompressLinked(Setting, Source, PlainSize, Dictionary, Buffer);
    }
    return 0;
}

TChunkResult CompressSubBlockChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize,
                                   TMemoryStream& Buffer, const uint8_t* Expected, int64_t ExpectedSize) {
    if (!Setting.Valid() || Setting.Form != ESettingForm::SubBlocks) throw ERecompressError();
    const bool Fast = Setting.Mode == ESettingMode::Fast;
    // One linked stream for the whole chunk, whichever compressor makes it;
    // the other state is never made.
    std::optional<THCState> HC;
    std::optional<TFastState> FastState;
    if (Fast) {
        FastState.emplace();
        Lz4ResetStream(FastState->Get());
    } else {
        HC.emplace();
        Lz4ResetStreamHC(HC->Get(), Setting.Parameter);
    }
    TChunkResult Result;
    int64_t Total = 0;
    for (int64_t Offset = 0; Offset < PlainSize; Offset += SubBlockSize) {
        const auto Block = static_cast<int32_t>(std::min<int64_t>(PlainSize - Offset, SubBlockSize));
        const int64_t PackedAt = Total + SubBlockHeaderSize;
        // At least a whole block's room, as the buffer's growth is paced by
        // blocks; and never less than the worst case, so the bytes written
        // cannot depend on what the buffer held before.
        const int64_t Needed = PackedAt + std::max<int64_t>(CompressBound(Block), SubBlockSize);
        if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
        uint8_t* Header = Buffer.Memory() + Total;
        const auto* From = reinterpret_cast<const char*>(Source + Offset);
        auto* To = reinterpret_cast<char*>(Header + SubBlockHeaderSize);
        const int Written =
            Fast ? Lz4CompressFastContinue(FastState->Get(), From, To, Block, Room(Buffer, PackedAt), Setting.Parameter)
                 : Lz4CompressHCContinue(HC->Get(), From, To, Block, Room(Buffer, PackedAt));
        // With the worst case as room the library makes a block of any
        // plain bytes; nothing means it refused, and a chunk without this
        // block would decode to other bytes.
        if (Written <= 0) throw ERecompressError();
        // A chunk that outgrows a 32-bit length cannot be stored, and it
        // cannot be the chunk the input held either (whose packed size fits).
        if (PackedAt + Written > INT32_MAX) throw ERangeError();
        StoreLittle<int32_t>(Header, Written + SubBlockHeaderSize);
        StoreLittle<int32_t>(Header + 4, Block);
        const int64_t End = PackedAt + Written;
        if (Expected &&
            (End > ExpectedSize || std::memcmp(Header, Expected + Total, static_cast<size_t>(End - Total)) != 0))
            return Result;
        Total = End;
        Result.UnpackedSize += Block;
    }
    Result.Success = true;
    Result.PackedSize = static_cast<int32_t>(Total);
    return Result;
}

int32_t CompressChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer) {
    if (!Setting.Valid()) throw ERecompressError();
    const bool Level12 = Setting.Mode == ESettingMode::HC && Setting.Parameter == CompressionLevel;
    if (Setting.Form == ESettingForm::SubBlocks)
        return (Level12 ? CompressSubBlocks(Source, PlainSize, Buffer)
                        : CompressSubBlockChunk(Setting, Source, PlainSize, Buffer))
            .PackedSize;
    // The library makes a block of at least one byte from any input it
    // takes; 0 means it refused.
    const int32_t Packed = Level12 ? CompressPlainBlock(Source, PlainSize, Buffer)
                                   : CompressBlock(Setting, Source, PlainSize, Dictionary, Buffer);
    if (Packed <= 0) throw ERecompressError();
    return Packed;
}

TChunkResult DecodeLinkedBlock(const uint8_t* Source, int32_t PackedSize, int32_t UnpackedSize, TDictionary Dictionary,
                               TMemoryStream& Buffer, EPlainSize Size) {
    TChunkResult Result;
    if (PackedSize <= 0 || UnpackedSize <= PackedSize) return Result;
    Dictionary = LastWindow(Dictionary);
    if (Buffer.Length() < UnpackedSize) Buffer.SetSize(UnpackedSize);
    // As in DecodeChunk, a bound is the room.
    const int Capacity = Size == EPlainSize::AtMost ? UnpackedSize : Room(Buffer, 0);
    const int Made = Lz4DecompressSafeUsingDict(reinterpret_cast<const char*>(Source),
                                                reinterpret_cast<char*>(Buffer.Memory()), PackedSize, Capacity,
                                                reinterpret_cast<const char*>(Dictionary.Data), Dictionary.Size);
    if (Made != UnpackedSize && !(Size == EPlainSize::AtMost && PackedSize < Made)) return Result;
    Result.Success = true;
    Result.PackedSize = PackedSize;
    Result.UnpackedSize = Made;
    return Result;
}

// ---- the search

std::vector<TSetting> SearchOrder(ESettingForm Form, bool Linked) {
    static constexpr std::array<int, 12> Levels = {12, 9, 3, 4, 5, 6, 7, 8, 10, 11, 1, 2};
    std::vector<TSetting> List;
    if (Linked) {
        for (const int Level : Levels) {
            List.push_back(Make(Form, ESettingMode::LinkedHC, Level));
            List.push_back(Make(Form, ESettingMode::LinkedHCContiguous, Level));
        }
        return List;
    }
    List.push_back(Make(Form, ESettingMode::HC, 12));
    List.push_back(Make(Form, ESettingMode::HC, 9));
    List.push_back(Make(Form, ESettingMode::Fast, 1));
    for (size_t I = 2; I < Levels.size(); ++I) List.push_back(Make(Form, ESettingMode::HC, Levels[I]));
    if (Form == ESettingForm::PlainBlock)
        for (int Level = MaxHCLevel; Level >= MinFavorLevel; --Level)
            List.push_back(Make(Form, ESettingMode::HCFavorDecompression, Level));
    for (int Acceleration = 2; Acceleration <= MaxAcceleration; ++Acceleration)
        List.push_back(Make(Form, ESettingMode::Fast, Acceleration));
    return List;
}

std::optional<TSetting> FindSetting(ESettingForm Form, const uint8_t* Plain, int32_t PlainSize, const uint8_t* Packed,
                                    int32_t PackedSize, TDictionary Dictionary, TMemoryStream& Buffer) {
    if (PlainSize < 0 || PackedSize <= 0) return std::nullopt;
    // The bytes the candidates must make: the block, or the first sub-block
    // without its header.
    const uint8_t* Expected = Packed;
    int64_t ExpectedSize = PackedSize;
    int32_t Size = PlainSize;
    const bool Linked = Form == ESettingForm::PlainBlock && Dictionary.Size > 0;
    if (Form == ESettingForm::SubBlocks) {
        if (PackedSize < SubBlockHeaderSize) return std::nullopt;
        const int64_t Length = LoadLittle<int32_t>(Packed);
        if (Length < SubBlockHeaderSize || Length > PackedSize ||
            LoadLittle<int32_t>(Packed + 4) != std::min(PlainSize, SubBlockSize))
            return std::nullopt;
        Expected = Packed + SubBlockHeaderSize;
        ExpectedSize = Length - SubBlockHeaderSize;
        Size = std::min(PlainSize, SubBlockSize);
    }
    const int32_t Prefix = std::max(Size / FilterFraction, MinFilterPrefix);
    for (const TSetting& Candidate : SearchOrder(Form, Linked)) {
        if (Candidate.Mode != ESettingMode::Fast && int64_t{Prefix} * 2 <= Size) {
            const auto [At, Length] = Made(Candidate, Plain, Prefix, Dictionary, Buffer);
            if (Length > 0 && !MayMake(Buffer.Memory() + At, Length, Prefix, Expected, ExpectedSize)) continue;
        }
        const auto [At, Length] = Made(Candidate, Plain, Size, Dictionary, Buffer);
        if (Length == ExpectedSize && std::memcmp(Buffer.Memory() + At, Expected, static_cast<size_t>(Length)) == 0)
            return Candidate;
    }
    return std::nullopt;
}

}  // namespace zeridez
