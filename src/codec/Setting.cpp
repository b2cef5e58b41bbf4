// LZ4 settings: the table of setting families, the library calls of each,
// and the search for the setting that made a chunk.
//
// The table (Families) is the one list of settings, in the manner of
// lz4hc.c's table of levels: a row per family (form, mode, range of
// parameters) with its first type byte, its name, its library call and its
// runs in the search.  Validity, both ways of the type byte, names,
// compression and the candidates of the search all read it; a compile-time
// check (CheckFamilies) turns down a table in which two rows claim one type
// byte or one form and mode, or a row claims a type it must not.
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
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/LibraryState.h"
#include "codec/Lz4Format.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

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

// Favor-decompression-speed changes only the optimal parser's levels.
constexpr int MinFavorLevel = 10;

// An empty block may have no address of its own (Chunk.h's NoBytes).
const uint8_t* Addressed(const uint8_t* Source, int32_t Size) { return Size == 0 || !Source ? NoBytes() : Source; }

// ---- the library calls of the plain-block families
//
// Each makes one block of Parameter from the PlainSize bytes at Source (an
// address even for no bytes) into a buffer that holds the worst case, and
// returns its size, 0 if the library made none.

int32_t BlockHC(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    return CompressHCOnce(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()), PlainSize,
                          Room(Buffer, 0), Level);
}

int32_t BlockFast(int Acceleration, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    return CompressFastOnce(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()), PlainSize,
                            Room(Buffer, 0), Acceleration);
}

// Only the frame API sets favor-decompression-speed: the block is the one
// block of a frame of independent 4 MiB blocks without options, and nothing
// where the frame stores it or holds none.
int32_t BlockFavorDecompression(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary,
                                TMemoryStream& Buffer) {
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
    constexpr size_t FirstBlock = FrameHeaderMin + FrameBlockFieldSize;
    if (Lz4FrameIsError(Made) || Made < FirstBlock) return 0;
    const uint8_t* const Bytes = Frame.Memory();
    if (LoadLittle<uint32_t>(Bytes) != FrameMagic || (Bytes[4] & (FrameFlagContentSize | FrameFlagDictionaryId)) != 0)
        return 0;
    // A stored block is the library saying it could not shrink the bytes; no
    // block at all is an empty source.
    const uint32_t Field = LoadLittle<uint32_t>(Bytes + FrameHeaderMin);
    if ((Field & StoredBlockBit) != 0 || Field == 0 || Field > Made - FirstBlock) return 0;
    std::memcpy(Buffer.Memory(), Bytes + FirstBlock, Field);
    return static_cast<int32_t>(Field);
}

// Fixed output: the library fills FixedOutputTarget bytes from as much of
// the plain bytes as fit.  The block is this setting's only where the call
// consumes all PlainSize bytes; one that stops short is no block of it.
// Reading ahead, the plain bytes end in bytes of the next block, and the
// block is the setting's only where the call stops short of their end.  The
// call may write up to the target whatever the plain size, so the buffer
// holds the target too.
int32_t FixedOutput(bool HighCompression, int Level, const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer,
                    bool Ahead = false) {
    if (Buffer.Length() < FixedOutputTarget) Buffer.SetSize(FixedOutputTarget);
    int Consumed = PlainSize;
    const auto* const From = reinterpret_cast<const char*>(Source);
    auto* const Into = reinterpret_cast<char*>(Buffer.Memory());
    const int Made = HighCompression ? CompressHCDestSizeOnce(From, Into, &Consumed, FixedOutputTarget, Level)
                                     : Lz4CompressDestSize(From, Into, &Consumed, FixedOutputTarget);
    return (Ahead ? Consumed < PlainSize : Consumed == PlainSize) && Made > 0 ? Made : 0;
}

int32_t BlockFixedOutputFast(int, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    return FixedOutput(false, 0, Source, PlainSize, Buffer);
}

int32_t BlockFixedOutputHC(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    return FixedOutput(true, Level, Source, PlainSize, Buffer);
}

int32_t BlockFixedOutputHCAhead(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary,
                                TMemoryStream& Buffer) {
    return FixedOutput(true, Level, Source, PlainSize, Buffer, true);
}

// Linked HC, the block apart from its dictionary or right behind it.
int32_t CompressLinked(bool Contiguous, int Level, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                       TMemoryStream& Buffer) {
    Dictionary = LinkedWindow(Dictionary);
    const uint8_t* const DictionaryEnd = Dictionary.Data + Dictionary.Size;
    TMemoryStream Scratch;
    if (Contiguous && Source != DictionaryEnd) {
        Scratch.SetSize(int64_t{Dictionary.Size} + PlainSize);
        std::memcpy(Scratch.Memory(), Dictionary.Data, static_cast<size_t>(Dictionary.Size));
        std::memcpy(Scratch.Memory() + Dictionary.Size, Source, static_cast<size_t>(PlainSize));
        Dictionary.Data = Scratch.Memory();
        Source = Scratch.Memory() + Dictionary.Size;
    } else if (!Contiguous && Source == DictionaryEnd && Dictionary.Size > 0) {
        // One byte of room in front, in case the copy lands right behind the
        // dictionary after all.
        Scratch.SetSize(int64_t{PlainSize} + 1);
        uint8_t* Copy = Scratch.Memory() == DictionaryEnd ? Scratch.Memory() + 1 : Scratch.Memory();
        std::memcpy(Copy, Source, static_cast<size_t>(PlainSize));
        Source = Copy;
    }
    THCState State;
    Lz4ResetStreamHC(State.Get(), Level);
    Lz4LoadDictHC(State.Get(), reinterpret_cast<const char*>(Dictionary.Data), Dictionary.Size);
    return Lz4CompressHCContinue(State.Get(), reinterpret_cast<const char*>(Source),
                                 reinterpret_cast<char*>(Buffer.Memory()), PlainSize, Room(Buffer, 0));
}

int32_t BlockLinkedApart(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                         TMemoryStream& Buffer) {
    return CompressLinked(false, Level, Source, PlainSize, Dictionary, Buffer);
}

int32_t BlockLinkedContiguous(int Level, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                              TMemoryStream& Buffer) {
    return CompressLinked(true, Level, Source, PlainSize, Dictionary, Buffer);
}

// ---- the library calls of the sub-block families
//
// A sub-block chunk is one linked stream of one compressor, whichever it is:
// a stream class holds the thread's state of its kind, reset for the
// chunk, and compresses the next block behind the ones before.

class THCStream {
public:
    explicit THCStream(int Level) { Lz4ResetStreamHC(FState.Get(), Level); }
    int Next(const char* Source, char* Dest, int Size, int Capacity) {
        return Lz4CompressHCContinue(FState.Get(), Source, Dest, Size, Capacity);
    }

private:
    THCState FState;
};

class TFastStream {
public:
    explicit TFastStream(int Acceleration) : FAcceleration(Acceleration) { Lz4ResetStream(FState.Get()); }
    int Next(const char* Source, char* Dest, int Size, int Capacity) {
        return Lz4CompressFastContinue(FState.Get(), Source, Dest, Size, Capacity, FAcceleration);
    }
    void Save(char* Into, int Size) { Lz4SaveDict(FState.Get(), Into, Size); }

private:
    TFastState FState;
    int FAcceleration;
};

// ---- the plain-block family of a fresh stream
//
// The fast compressor's streaming call, once, on a stream reset just before
// it (as the frame API resets its stream for a linked frame): the first block
// of a linked frame at a fast level.
int32_t BlockFreshFast(int Acceleration, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    TFastStream Stream(Acceleration);
    return Stream.Next(reinterpret_cast<const char*>(Source), reinterpret_cast<char*>(Buffer.Memory()), PlainSize,
                       Room(Buffer, 0));
}

// ---- stored blocks: the plain bytes as they are

int32_t BlockStored(int, const uint8_t* Source, int32_t PlainSize, TDictionary, TMemoryStream& Buffer) {
    if (PlainSize > 0) std::memcpy(Buffer.Memory(), Source, static_cast<size_t>(PlainSize));
    return PlainSize;
}

// ---- the plain-block families replayed after their history
//
// The room the frame API gives a block: one byte less than its plain bytes,
// so that a block that does not shrink fails and is stored.
int FrameRoom(int32_t PlainSize) { return std::max(PlainSize - 1, 0); }
//
// Each block of the history is compressed in turn on one fresh stream, the
// outputs thrown away, then the block itself.  In one buffer the history and
// the block lie back to back, copied there unless they already do; with
// buffers of their own each block is copied into one buffer of the largest
// block's size and compressed there, and the stream's last 64 KiB are saved
// into a second buffer before the next, as the lz4 tool does.
int32_t CompressReplayed(bool Buffers, int Acceleration, const uint8_t* Source, int32_t PlainSize, TDictionary History,
                         TMemoryStream& Buffer) {
    int32_t Largest = PlainSize;
    int64_t Sum = 0;
    for (int32_t Block = 0; Block < History.BlockCount; ++Block) {
        if (History.Blocks[Block] < 0 || History.Blocks[Block] > MaxBlockInput) return 0;
        Largest = std::max(Largest, History.Blocks[Block]);
        Sum += History.Blocks[Block];
    }
    if (Sum != History.Size || (History.Size > 0 && !History.Data)) return 0;
    TFastStream Stream(Acceleration);
    TMemoryStream Scratch;
    TMemoryStream Warm;
    Warm.SetSize(std::max(Largest, 1));
    auto* const Into = reinterpret_cast<char*>(Buffer.Memory());
    auto* const Thrown = reinterpret_cast<char*>(Warm.Memory());
    if (!Buffers) {
        const uint8_t* Run = History.Data;
        if (History.Size > 0 && Source != History.Data + History.Size) {
            Scratch.SetSize(int64_t{History.Size} + PlainSize);
            std::memcpy(Scratch.Memory(), History.Data, static_cast<size_t>(History.Size));
            if (PlainSize > 0) std::memcpy(Scratch.Memory() + History.Size, Source, static_cast<size_t>(PlainSize));
            Run = Scratch.Memory();
            Source = Run + History.Size;
        }
        for (int32_t Block = 0; Block < History.BlockCount; ++Block) {
            Stream.Next(reinterpret_cast<const char*>(Run), Thrown, History.Blocks[Block],
                        FrameRoom(History.Blocks[Block]));
            Run += History.Blocks[Block];
        }
        return Stream.Next(reinterpret_cast<const char*>(Source), Into, PlainSize, Room(Buffer, 0));
    }
    Scratch.SetSize(int64_t{Largest} + LinkedDictionarySize);
    uint8_t* const Copy = Scratch.Memory();
    uint8_t* const Saved = Scratch.Memory() + Largest;
    const uint8_t* Next = History.Data;
    for (int32_t Block = 0; Block <= History.BlockCount; ++Block) {
        const bool Last = Block == History.BlockCount;
        const int32_t Size = Last ? PlainSize : History.Blocks[Block];
        if (Size > 0) std::memcpy(Copy, Last ? Source : Next, static_cast<size_t>(Size));
        if (Last) return Stream.Next(reinterpret_cast<const char*>(Copy), Into, Size, Room(Buffer, 0));
        Stream.Next(reinterpret_cast<const char*>(Copy), Thrown, Size, FrameRoom(Size));
        Stream.Save(reinterpret_cast<char*>(Saved), LinkedDictionarySize);
        Next += Size;
    }
    return 0;
}

int32_t BlockReplayed(int Acceleration, const uint8_t* Source, int32_t PlainSize, TDictionary History,
                      TMemoryStream& Buffer) {
    return CompressReplayed(false, Acceleration, Source, PlainSize, History, Buffer);
}

int32_t BlockReplayedBuffers(int Acceleration, const uint8_t* Source, int32_t PlainSize, TDictionary History,
                             TMemoryStream& Buffer) {
    return CompressReplayed(true, Acceleration, Source, PlainSize, History, Buffer);
}

template <class TStream>
TChunkResult SubBlocksOf(int Parameter, const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer,
                         const uint8_t* Expected, int64_t ExpectedSize) {
    TStream Stream(Parameter);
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
        const int Written =
            Stream.Next(reinterpret_cast<const char*>(Source + Offset),
                        reinterpret_cast<char*>(Header + SubBlockHeaderSize), Block, Room(Buffer, PackedAt));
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

// ---- the table of families

using TBlockCall = int32_t (*)(int Parameter, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                               TMemoryStream& Buffer);
using TChunkCall = TChunkResult (*)(int Parameter, const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer,
                                    const uint8_t* Expected, int64_t ExpectedSize);

// A run of a family's parameters in the search, First to Last (downwards if
// First > Last), at Rank.  The search tries lower ranks first, equal ranks
// in the order of the rows, and within a row its runs in order; a Spread
// run gives each parameter a rank of its own, one after the one before, so
// that the rows of equal runs take turns parameter by parameter.
struct TSearchRun {
    int Rank;
    int First;
    int Last;
    bool Spread = false;
};

// HC levels, likeliest first: 12 and 9 (the lz4 tool's -12 and -9, and the
// default of LZ4 HC) in the first rank, beside the fast compressor's
// default, then the rest.
constexpr TSearchRun HCSearch[] = {{0, 12, 12}, {0, 9, 9}, {1, 3, 8}, {1, 10, 11}, {1, 1, 2}};
constexpr TSearchRun FastSearch[] = {{0, 1, 1}, {1, 2, MaxAcceleration}};
// From a fresh stream, each acceleration right after the one-shot row's.
constexpr TSearchRun FreshFastSearch[] = {{0, 1, 1}, {1, 2, MaxFreshAcceleration}};
constexpr TSearchRun FavorSearch[] = {{1, MaxHCLevel, MinFavorLevel}};
// After a dictionary only the linked families are tried, in the HC levels'
// order, level by level.
// Fixed output after every other plain-block setting: its calls stop once
// the target is full, so a large block that is none of it costs little.
// HC 9 and 12 (the HC makers' defaults) before the fast one and the rest.
constexpr TSearchRun FixedOutputFastSearch[] = {{3, 1, 1}};
constexpr TSearchRun FixedOutputHCSearch[] = {{2, 9, 9}, {2, 12, 12}, {4, 1, 8}, {4, 10, 11}};
// Reading ahead is never searched for: it takes the next block's bytes,
// which only the caller has (zeridez-db add tries it where the block's own
// bytes do not rebuild it).
constexpr TSearchRun FixedOutputAheadSearch[] = {{-1, 9, 9}};
// A replayed block: in one buffer (the frame API's) before the lz4 tool's
// buffers, acceleration by acceleration.
// Stored blocks are never searched for: a frame's header says which they are.
constexpr TSearchRun StoredSearch[] = {{-1, 1, 1}};
constexpr TSearchRun ReplayedSearch[] = {{0, 1, 1}, {1, 2, MaxAcceleration, true}};
// A longer warm-up is never searched for: handed one history, it makes what
// its shorter family makes, and the caller knows which history it hands.
constexpr TSearchRun ReplayedLongSearch[] = {{-1, 1, 1}};
constexpr TSearchRun LinkedSearch[] = {{0, 12, 12}, {1, 9, 9}, {2, 3, 8, true}, {8, 10, 11, true}, {10, 1, 2, true}};

// A family's library call: a plain block's or a sub-block chunk's, and the
// form it makes (which the table's check compares, as the addresses of
// functions need not be constants to compare).
struct TCall {
    TBlockCall Block = nullptr;
    TChunkCall Chunk = nullptr;
    ESettingForm Form = ESettingForm::PlainBlock;
};
constexpr TCall Block(TBlockCall Call) { return {Call, nullptr, ESettingForm::PlainBlock}; }
constexpr TCall Chunk(TChunkCall Call) { return {nullptr, Call, ESettingForm::SubBlocks}; }

// A family's flags: compressed after the plain bytes before it, and costly
// enough to be tried on a prefix first in the search.
constexpr uint8_t AfterDictionary = 1;
constexpr uint8_t Costly = 2;
constexpr uint8_t AfterHistory = 4;

struct TFamily {
    ESettingForm Form;
    ESettingMode Mode;
    int Lowest;  // parameters Lowest..Highest
    int Highest;
    TTypeCode FirstType;  // the type of Lowest, one more per parameter
    uint8_t LevelType;    // the type byte of CompressionLevel where it has one of its own, else 0
    uint8_t Flags;
    const char* Name;  // for reports, '#' standing for the parameter
    TCall Call;
    std::span<const TSearchRun> Search;

    constexpr bool Linked() const { return (Flags & AfterDictionary) != 0; }
    constexpr bool Replayed() const { return (Flags & AfterHistory) != 0; }
};

using enum ESettingForm;
using enum ESettingMode;

// clang-format off
constexpr TFamily Families[] = {
//   form        mode                  parameters                     types                  flags
//               name                                    call                             search
    {PlainBlock, HC,                   1,             MaxHCLevel,     0x21, ChunkPlainBlock, Costly,
                 "HC #",                                 Block(BlockHC),                  HCSearch},
    {SubBlocks,  HC,                   1,             MaxHCLevel,     0x41, ChunkSubBlocks,  Costly,
                 "HC #",                                 Chunk(SubBlocksOf<THCStream>),   HCSearch},
    {PlainBlock, HCFavorDecompression, MinFavorLevel, MaxHCLevel,     0x6A, 0,               Costly,
                 "HC #, favor decompression speed",      Block(BlockFavorDecompression),  FavorSearch},
    {PlainBlock, LinkedHC,             1,             MaxHCLevel,     0x81, 0,               Costly | AfterDictionary,
                 "linked HC #",                          Block(BlockLinkedApart),         LinkedSearch},
    {PlainBlock, LinkedHCContiguous,   1,             MaxHCLevel,     0xA1, 0,               Costly | AfterDictionary,
                 "linked HC #, contiguous dictionary",   Block(BlockLinkedContiguous),    LinkedSearch},
    {PlainBlock, Fast,                 1,             MaxAcceleration, 0xC0, 0,              0,
                 "fast #",                               Block(BlockFast),                FastSearch},
    {SubBlocks,  Fast,                 1,             MaxAcceleration, 0xE0, 0,              0,
                 "fast #",                               Chunk(SubBlocksOf<TFastStream>), FastSearch},
    {PlainBlock, FixedOutputFast,      1,             1,              0x03, 0,               0,
                 "fast #, 4 KiB fixed output",           Block(BlockFixedOutputFast),     FixedOutputFastSearch},
    {PlainBlock, FixedOutputHC,        1,             MaxHCLevel,     0x04, 0,               0,
                 "HC #, 4 KiB fixed output",             Block(BlockFixedOutputHC),       FixedOutputHCSearch},
    {PlainBlock, FreshFast,            1,             MaxFreshAcceleration, 0x10, 0,         0,
                 "fast #, fresh stream",                 Block(BlockFreshFast),           FreshFastSearch},
    {PlainBlock, ReplayedFast,         1,             MaxAcceleration, 0x1F20, 0,            AfterHistory,
                 "fast #, replayed",                     Block(BlockReplayed),            ReplayedSearch},
    {PlainBlock, ReplayedFastBuffers,  1,             MaxAcceleration, 0x1F40, 0,            AfterHistory,
                 "fast #, replayed in block buffers",    Block(BlockReplayedBuffers),     ReplayedSearch},
    {PlainBlock, ReplayedFastLong,     1,             MaxAcceleration, 0x1F60, 0,            AfterHistory,
                 "fast #, replayed after a long warm-up", Block(BlockReplayed),           ReplayedLongSearch},
    {PlainBlock, ReplayedFastBuffersLong, 1,          MaxAcceleration, 0x1F80, 0,            AfterHistory,
                 "fast #, replayed in block buffers after a long warm-up", Block(BlockReplayedBuffers),
                 ReplayedLongSearch},
    {PlainBlock, Stored,               1,             1,              0x1F01, 0,             0,
                 "stored block",                         Block(BlockStored),              StoredSearch},
    {PlainBlock, StoredFirst,          1,             1,              0x1F02, 0,             0,
                 "stored block, first of its stream",    Block(BlockStored),              StoredSearch},
    {PlainBlock, FixedOutputHCAhead,   1,             MaxHCLevel,     0x1FA1, 0,             0,
                 "HC #, 4 KiB fixed output, reading ahead", Block(BlockFixedOutputHCAhead), FixedOutputAheadSearch},
};
// clang-format on

constexpr int FamilyCount = static_cast<int>(std::size(Families));

constexpr int LastType(const TFamily& Family) { return Family.FirstType + (Family.Highest - Family.Lowest); }

// What each type names: the row's index and the parameter, or -1.  The
// table has a slot for each byte, then one for each byte behind the escape.
struct TTypeEntry {
    int8_t Family = -1;
    uint8_t Parameter = 0;
};
constexpr size_t TypeSlots = 512;
using TTypeTable = std::array<TTypeEntry, TypeSlots>;

// A type's slot, or TypeSlots for a type that has none.
constexpr size_t SlotOf(int Type) {
    if (Type >= 0 && Type <= 0xFF) return static_cast<size_t>(Type);
    if ((Type >> 8) == EscapeType) return 256 + static_cast<size_t>(Type & 0xFF);
    return TypeSlots;
}

constexpr TTypeTable BuildTypeTable() {
    TTypeTable Table{};
    for (int Index = 0; Index < FamilyCount; ++Index) {
        const TFamily& Family = Families[Index];
        for (int Parameter = Family.Lowest; Parameter <= Family.Highest; ++Parameter)
            Table[SlotOf(Family.FirstType + Parameter - Family.Lowest)] = {static_cast<int8_t>(Index),
                                                                           static_cast<uint8_t>(Parameter)};
        if (Family.LevelType != 0)
            Table[Family.LevelType] = {static_cast<int8_t>(Index), static_cast<uint8_t>(CompressionLevel)};
    }
    return Table;
}

constexpr TTypeTable TypeTable = BuildTypeTable();

// The table's invariants: every row names at least one parameter, a call of
// its form and a '#' in its name; its types stay in one byte or behind the
// escape, clear of 0, the escape and every other row's; its level type, if
// any, names CompressionLevel in its range; linked and replayed rows are
// plain blocks, and the replayed ones behind the escape; no two rows share a
// form and a mode; every run of the search lies in its row's range.
constexpr bool CheckFamilies() {
    std::array<int, TypeSlots> Claims{};
    for (int Index = 0; Index < FamilyCount; ++Index) {
        const TFamily& Family = Families[Index];
        if (Family.Lowest < 1 || Family.Highest < Family.Lowest) return false;
        if (SlotOf(Family.FirstType) == TypeSlots || SlotOf(LastType(Family)) == TypeSlots ||
            (Family.FirstType >> 8) != (LastType(Family) >> 8))
            return false;
        if (Family.Call.Form != Family.Form) return false;
        if ((Family.Linked() || Family.Replayed()) && Family.Form != PlainBlock) return false;
        if ((Family.Replayed() && !Escaped(Family.FirstType)) || (Family.Linked() && Family.Replayed())) return false;
        if (std::string_view(Family.Name).find('#') == std::string_view::npos && Family.Lowest != Family.Highest)
            return false;
        for (int Type = Family.FirstType; Type <= LastType(Family); ++Type) ++Claims[SlotOf(Type)];
        if (Family.LevelType != 0) {
            if (CompressionLevel < Family.Lowest || CompressionLevel > Family.Highest) return false;
            ++Claims[Family.LevelType];
        }
        for (int Other = 0; Other < Index; ++Other)
            if (Families[Other].Form == Family.Form && Families[Other].Mode == Family.Mode) return false;
        for (const TSearchRun& Run : Family.Search)
            if (std::min(Run.First, Run.Last) < Family.Lowest || std::max(Run.First, Run.Last) > Family.Highest ||
                Run.Rank < -1)
                return false;
    }
    if (Claims[ChunkRejected] != 0 || Claims[EscapeType] != 0 || Claims[SlotOf(EscapedType(0))] != 0) return false;
    for (const int Count : Claims)
        if (Count > 1) return false;
    return true;
}

static_assert(CheckFamilies(), "the table of setting families claims a type byte twice, or breaks another rule");

// The row of a form and mode, or null.
const TFamily* FamilyOf(ESettingForm Form, ESettingMode Mode) {
    for (const TFamily& Family : Families)
        if (Family.Form == Form && Family.Mode == Mode) return &Family;
    return nullptr;
}

// The row of a valid setting, or null.
const TFamily* FamilyOf(const TSetting& Setting) {
    const TFamily* Family = FamilyOf(Setting.Form, Setting.Mode);
    if (!Family || Setting.Parameter < Family->Lowest || Setting.Parameter > Family->Highest) return nullptr;
    return Family;
}

// ---- the search's candidates

struct TCandidate {
    TSetting Setting;
    bool Costly;
};

// The candidates of every search: [form][linked], and those after a history.
struct TSearches {
    std::array<std::array<std::vector<TCandidate>, 2>, 2> Candidates;
    std::array<std::array<std::vector<TSetting>, 2>, 2> Settings;
    std::vector<TCandidate> Replayed;
    std::vector<TSetting> ReplayedSettings;
};

// The candidates of the families Takes picks, in the order of their runs.
template <class TTakes>
std::vector<TCandidate> RankedCandidates(TTakes&& Takes) {
    struct TRanked {
        int Rank;
        int Family;
        TCandidate Candidate;
    };
    std::vector<TRanked> Ranked;
    for (int Index = 0; Index < FamilyCount; ++Index) {
        const TFamily& Family = Families[Index];
        if (!Takes(Family)) continue;
        for (const TSearchRun& Run : Family.Search) {
            if (Run.Rank < 0) continue;  // never searched for
            const int Step = Run.First <= Run.Last ? 1 : -1;
            int Rank = Run.Rank;
            for (int Parameter = Run.First;; Parameter += Step) {
                Ranked.push_back({Rank, Index, {{Family.Form, Family.Mode, Parameter}, (Family.Flags & Costly) != 0}});
                if (Run.Spread) ++Rank;
                if (Parameter == Run.Last) break;
            }
        }
    }
    std::stable_sort(Ranked.begin(), Ranked.end(), [](const TRanked& A, const TRanked& B) {
        return A.Rank != B.Rank ? A.Rank < B.Rank : A.Family < B.Family;
    });
    std::vector<TCandidate> Candidates;
    for (const TRanked& Each : Ranked) Candidates.push_back(Each.Candidate);
    return Candidates;
}

std::vector<TSetting> SettingsOf(const std::vector<TCandidate>& Candidates) {
    std::vector<TSetting> Settings;
    for (const TCandidate& Each : Candidates) Settings.push_back(Each.Setting);
    return Settings;
}

const TSearches& Searches() {
    static const TSearches Built = [] {
        TSearches Searches;
        for (const ESettingForm Form : {PlainBlock, SubBlocks})
            for (const bool Linked : {false, true}) {
                const size_t F = Form == PlainBlock ? 0 : 1;
                Searches.Candidates[F][Linked] = RankedCandidates([Form, Linked](const TFamily& Family) {
                    return Family.Form == Form && Family.Linked() == Linked && !Family.Replayed();
                });
                Searches.Settings[F][Linked] = SettingsOf(Searches.Candidates[F][Linked]);
            }
        Searches.Replayed = RankedCandidates([](const TFamily& Family) { return Family.Replayed(); });
        Searches.ReplayedSettings = SettingsOf(Searches.Replayed);
        return Searches;
    }();
    return Built;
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
        if (Value != TokenLengthMore) return Value;
        while (At < Size) {
            const uint8_t More = Block[At++];
            Value += More;
            if (More != LengthByteMore) break;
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
        const bool Last = At + MatchOffsetSize > Size;  // the block's last literals
        if (!Last) {
            At += MatchOffsetSize;
            Result.LastMatchStart = Plain;
            Plain += Length(Token & TokenLengthMore) + MinMatch;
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

bool TSetting::Valid() const { return FamilyOf(*this) != nullptr; }

bool TSetting::Linked() const {
    const TFamily* Family = FamilyOf(Form, Mode);
    return Family && Family->Linked();
}

std::optional<TSetting> ParseSettingType(TTypeCode Type) {
    const size_t Slot = SlotOf(Type);
    if (Slot == TypeSlots) return std::nullopt;
    const TTypeEntry Entry = TypeTable[Slot];
    if (Entry.Family < 0) return std::nullopt;
    const TFamily& Family = Families[Entry.Family];
    return TSetting{Family.Form, Family.Mode, Entry.Parameter};
}

TSetting UnextendedSetting(uint8_t Type) {
    return {Type == ChunkSubBlocks ? ESettingForm::SubBlocks : ESettingForm::PlainBlock, ESettingMode::HC,
            CompressionLevel};
}

TTypeCode SettingType(const TSetting& Setting) {
    const TFamily* Family = FamilyOf(Setting);
    if (!Family) return ChunkRejected;
    if (Family->LevelType != 0 && Setting.Parameter == CompressionLevel) return Family->LevelType;
    return static_cast<TTypeCode>(Family->FirstType + (Setting.Parameter - Family->Lowest));
}

bool MayBeInHistory(TTypeCode Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    return Setting && (Setting->Replayed() || Setting->Stored() || Setting->Mode == ESettingMode::FreshFast);
}

TSetting LongerWarmUp(const TSetting& Replayed) {
    const bool Buffers =
        Replayed.Mode == ESettingMode::ReplayedFastBuffers || Replayed.Mode == ESettingMode::ReplayedFastBuffersLong;
    return {ESettingForm::PlainBlock, Buffers ? ESettingMode::ReplayedFastBuffersLong : ESettingMode::ReplayedFastLong,
            Replayed.Parameter};
}

bool MayBeginHistory(TTypeCode Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    return Setting && (Setting->Mode == ESettingMode::StoredFirst || Setting->Mode == ESettingMode::FreshFast);
}

EReplayStep ReplayStepOf(const TSetting& Setting, TTypeCode Before) {
    const std::optional<TSetting> Block = ParseSettingType(Before);
    if (!Block || !Setting.Replayed()) return EReplayStep::Breaks;
    if ((Block->Replayed() && Block->Parameter == Setting.Parameter) || Block->Mode == ESettingMode::Stored)
        return EReplayStep::Continues;
    if (Block->Mode == ESettingMode::StoredFirst) return EReplayStep::Starts;
    if (Block->Form == ESettingForm::PlainBlock && Block->Mode == ESettingMode::FreshFast &&
        Block->Parameter == Setting.Parameter)
        return EReplayStep::Starts;
    return EReplayStep::Breaks;
}

std::string SettingName(const TSetting& Setting) { return SettingRangeName(Setting, Setting.Parameter); }

std::string SettingRangeName(const TSetting& Setting, int Last) {
    // Of the mode only: a mode's rows share a name, and an invalid setting
    // is still named by its mode.
    const TFamily* Family = FamilyOf(Setting.Form, Setting.Mode);
    for (const TFamily& Each : Families)
        if (!Family && Each.Mode == Setting.Mode) Family = &Each;
    if (!Family) return "unknown";
    std::string Parameters = std::to_string(Setting.Parameter);
    if (Last != Setting.Parameter) Parameters += ".." + std::to_string(Last);
    std::string Name = Family->Name;
    const size_t Mark = Name.find('#');
    return Mark == std::string::npos ? Name : Name.replace(Mark, 1, Parameters);
}

const std::vector<TSetting>& AllSettings() {
    static const std::vector<TSetting> All = [] {
        std::vector<TSetting> List;
        for (const TFamily& Family : Families)
            for (int Parameter = Family.Lowest; Parameter <= Family.Highest; ++Parameter)
                List.push_back({Family.Form, Family.Mode, Parameter});
        return List;
    }();
    return All;
}

// ---- compression

int32_t CompressBlock(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer) {
    const TFamily* Family = FamilyOf(Setting);
    // Sizes the library refuses give its answer, 0, without asking it.
    if (!Family || !Family->Call.Block || PlainSize < 0 || PlainSize > MaxBlockInput) return 0;
    Source = Addressed(Source, PlainSize);
    const int64_t Needed = CompressBound(PlainSize);
    if (Buffer.Length() < Needed) Buffer.SetSize(Needed);
    return Family->Call.Block(Setting.Parameter, Source, PlainSize, Dictionary, Buffer);
}

TChunkResult CompressSubBlockChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize,
                                   TMemoryStream& Buffer, const uint8_t* Expected, int64_t ExpectedSize) {
    const TFamily* Family = FamilyOf(Setting);
    if (!Family || !Family->Call.Chunk) throw ERecompressError();
    return Family->Call.Chunk(Setting.Parameter, Source, PlainSize, Buffer, Expected, ExpectedSize);
}

TChunkResult CompressSubBlocks(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer, const uint8_t* Expected,
                               int64_t ExpectedSize) {
    return CompressSubBlockChunk({ESettingForm::SubBlocks, ESettingMode::HC, CompressionLevel}, Source, PlainSize,
                                 Buffer, Expected, ExpectedSize);
}

int32_t CompressPlainBlock(const uint8_t* Source, int32_t PlainSize, TMemoryStream& Buffer) {
    return CompressBlock({ESettingForm::PlainBlock, ESettingMode::HC, CompressionLevel}, Source, PlainSize, {}, Buffer);
}

int32_t CompressChunk(const TSetting& Setting, const uint8_t* Source, int32_t PlainSize, TDictionary Dictionary,
                      TMemoryStream& Buffer) {
    if (!Setting.Valid()) throw ERecompressError();
    if (Setting.Form == ESettingForm::SubBlocks)
        return CompressSubBlockChunk(Setting, Source, PlainSize, Buffer).PackedSize;
    // The library makes a block of at least one byte from any input it
    // takes; 0 means it refused.
    const int32_t Packed = CompressBlock(Setting, Source, PlainSize, Dictionary, Buffer);
    if (Packed <= 0) throw ERecompressError();
    return Packed;
}

// ---- the search

const std::vector<TSetting>& SearchOrder(ESettingForm Form, bool Linked) {
    return Searches().Settings[Form == ESettingForm::PlainBlock ? 0 : 1][Linked];
}

const std::vector<TSetting>& ReplaySearchOrder() { return Searches().ReplayedSettings; }

std::optional<TSetting> FindSetting(ESettingForm Form, const uint8_t* Plain, int32_t PlainSize, const uint8_t* Packed,
                                    int32_t PackedSize, TDictionary Dictionary, TMemoryStream& Buffer) {
    if (PlainSize < 0 || PackedSize <= 0) return std::nullopt;
    // The bytes the candidates must make: the block, or the first sub-block
    // without its header.
    const uint8_t* Expected = Packed;
    int64_t ExpectedSize = PackedSize;
    int32_t Size = PlainSize;
    // A chunk after a dictionary is searched among the linked families of
    // its form, where there are any.
    const size_t F = Form == ESettingForm::PlainBlock ? 0 : 1;
    const bool Linked = Dictionary.Size > 0 && !Searches().Candidates[F][true].empty();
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
    const auto Tries = [&](const TCandidate& Candidate) {
        if (Candidate.Costly && int64_t{Prefix} * 2 <= Size) {
            const auto [At, Length] = Made(Candidate.Setting, Plain, Prefix, Dictionary, Buffer);
            if (Length > 0 && !MayMake(Buffer.Memory() + At, Length, Prefix, Expected, ExpectedSize)) return false;
        }
        const auto [At, Length] = Made(Candidate.Setting, Plain, Size, Dictionary, Buffer);
        return Length == ExpectedSize && std::memcmp(Buffer.Memory() + At, Expected, static_cast<size_t>(Length)) == 0;
    };
    for (const TCandidate& Candidate : Searches().Candidates[F][Linked])
        if (Tries(Candidate)) return Candidate.Setting;
    if (Form == ESettingForm::PlainBlock && Dictionary.Blocks)
        for (const TCandidate& Candidate : Searches().Replayed)
            if (Tries(Candidate)) return Candidate.Setting;
    return std::nullopt;
}

}  // namespace zeridez
