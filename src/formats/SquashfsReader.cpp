// The squashfs reader.
//
// All offsets inside an image count from its superblock.  The superblock
// (96 bytes) is followed by the compression options (one metadata block,
// when its flag says so), then the data and fragment blocks, then the inode
// table, the directory table and the lookup tables with their indexes:
//
//   superblock | options | data, fragment blocks | inodes | directories |
//   fragment table, index | export table, index | id table, index | xattrs
//
// A metadata block is a 16-bit header (bit 15: stored; low 15 bits: bytes
// that follow) and at most 8 KiB of plain bytes.  The inode and directory
// tables are such blocks back to back, up to the next table; a lookup table's
// blocks are found through its index, an array of 64-bit block offsets of
// one per 8 KiB of entries.  A data or fragment block is sized by a 32-bit
// word (bit 24: stored; low 24 bits: its bytes; 0: a sparse block, no
// bytes); a file's blocks follow one another from its first, and its block
// words follow its inode.
//
// The inode table is decoded as a stream, one metadata block at a time, so
// that only 8 KiB of it is held whatever its size; inodes and block lists run
// across block boundaries freely.
#include "formats/SquashfsReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "common/LittleEndian.h"
#include "common/Printable.h"
#include "formats/CandidateScan.h"
#include "formats/FateCounts.h"

namespace zeridez {

const TFormat SquashfsFormat{"squashfs image", "squashfs images", false, true, &MakeReader<TSquashfsReader>};

namespace {

constexpr uint32_t Magic = 0x73717368;  // "hsqs"
constexpr int64_t SuperblockSize = 96;
constexpr uint16_t Lz4Compression = 5;
constexpr int32_t MetadataPlain = 8192;
constexpr uint16_t MetadataStored = 0x8000;
constexpr uint32_t DataStored = 1u << 24;
constexpr uint32_t DataSizeMask = DataStored - 1;
constexpr uint64_t NoTable = ~uint64_t{0};
constexpr uint32_t NoFragment = 0xFFFFFFFF;
constexpr uint16_t FlagOptions = 0x0400;
constexpr uint32_t Lz4HighCompression = 1;
constexpr int32_t MinBlockSize = 4096;
constexpr int32_t MaxBlockSize = 1 << 20;
constexpr int64_t FragmentEntrySize = 16;
constexpr int64_t XattrIdEntrySize = 16;
// Plain metadata read may reach this many times the file's size, plus a
// fixed allowance, over all images of the file: far above what any real
// image holds (a sparse file of a terabyte in 128 KiB blocks lists 8 Mi
// words of 4 bytes, 32 MiB, in some hundred kilobytes of table), far below
// what 255:1 LZ4 blocks could make a hostile one cost.
constexpr int64_t PlainBudgetFactor = 16;
constexpr int64_t PlainBudgetBase = 256 << 20;
// Blocks listed over all images of the file, at most one per this many bytes
// of it (plus a fixed allowance), so that block lists of hostile images
// cannot cost more memory than a few times the file.
constexpr int64_t BytesPerBlock = 8;
constexpr int64_t BlockAllowance = 4096;

using TBudget = TSquashfsReader::TBudget;

const char* CompressionName(uint16_t Id) {
    switch (Id) {
        case 1:
            return "gzip";
        case 2:
            return "lzma";
        case 3:
            return "lzo";
        case 4:
            return "xz";
        case 5:
            return "lz4";
        case 6:
            return "zstd";
    }
    return "an unknown compressor";
}

std::string Hex(int64_t Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
    return Text;
}

// Why a table stops; caught per table, so the others are still read.
struct TDamage {
    std::string Reason;
};

[[noreturn]] void Damaged(std::string Reason) { throw TDamage{std::move(Reason)}; }

struct TSuperblock {
    uint32_t Inodes = 0;
    int32_t BlockSize = 0;
    uint32_t Fragments = 0;
    uint16_t Compression = 0;
    uint16_t Flags = 0;
    uint16_t Ids = 0;
    uint64_t BytesUsed = 0;
    uint64_t IdTable = 0;
    uint64_t XattrTable = 0;
    uint64_t InodeTable = 0;
    uint64_t DirectoryTable = 0;
    uint64_t FragmentTable = 0;
    uint64_t ExportTable = 0;
};

// The superblock at At, if it is one that can be read: version 4.0, a block
// size of a power of two from 4 KiB to 1 MiB that its log agrees with.
bool ReadSuperblock(const uint8_t* At, int64_t Available, TSuperblock& Block) {
    if (Available < SuperblockSize || LoadLittle<uint32_t>(At) != Magic) return false;
    if (LoadLittle<uint16_t>(At + 28) != 4 || LoadLittle<uint16_t>(At + 30) != 0) return false;
    const uint32_t Size = LoadLittle<uint32_t>(At + 12);
    if (Size < MinBlockSize || Size > MaxBlockSize || !std::has_single_bit(Size)) return false;
    if (LoadLittle<uint16_t>(At + 22) != std::countr_zero(Size)) return false;
    Block.Inodes = LoadLittle<uint32_t>(At + 4);
    Block.BlockSize = static_cast<int32_t>(Size);
    Block.Fragments = LoadLittle<uint32_t>(At + 16);
    Block.Compression = LoadLittle<uint16_t>(At + 20);
    Block.Flags = LoadLittle<uint16_t>(At + 24);
    Block.Ids = LoadLittle<uint16_t>(At + 26);
    Block.BytesUsed = LoadLittle<uint64_t>(At + 40);
    Block.IdTable = LoadLittle<uint64_t>(At + 48);
    Block.XattrTable = LoadLittle<uint64_t>(At + 56);
    Block.InodeTable = LoadLittle<uint64_t>(At + 64);
    Block.DirectoryTable = LoadLittle<uint64_t>(At + 72);
    Block.FragmentTable = LoadLittle<uint64_t>(At + 80);
    Block.ExportTable = LoadLittle<uint64_t>(At + 88);
    return Block.BytesUsed >= static_cast<uint64_t>(SuperblockSize);
}

class TImageReader {
public:
    TImageReader(const uint8_t* Data, int64_t FileSize, int64_t Start, const TSuperblock& Block, TSquashfsImage& Image,
                 TFoundStream& Stream, TBudget& Left)
        : Bytes(Data + Start),
          Base(Start),
          Length(std::min<int64_t>(FileSize - Start,
                                   static_cast<int64_t>(std::min<uint64_t>(Block.BytesUsed, INT64_MAX)))),
          Super(Block),
          Out(Image),
          OutStream(Stream),
          Budget(Left) {}

    void Read() {
        Out.Start = Base;
        Out.End = Base + Length;
        Out.BlockSize = Super.BlockSize;
        Out.Compression = Super.Compression;
        OutStream.Kind = &SquashfsFormat;
        OutStream.Start = Base;
        OutStream.End = Out.End;
        if (static_cast<uint64_t>(Length) < Super.BytesUsed) {
            OutStream.CutShort = true;
            Out.Damage.push_back("cut short: the file holds " + std::to_string(Length) + " of its " +
                                 std::to_string(Super.BytesUsed) + " bytes");
        }
        if (Super.Compression != Lz4Compression) {
            Out.Damage.push_back(std::string("compressed with ") + CompressionName(Super.Compression) +
                                 ", not lz4: nothing to keep");
            return;
        }
        for (const uint64_t Table : {Super.InodeTable, Super.DirectoryTable, Super.FragmentTable, Super.ExportTable,
                                     Super.IdTable, Super.XattrTable})
            if (Table <= static_cast<uint64_t>(Length)) Marks.push_back(static_cast<int64_t>(Table));
        Guarded("compression options", [&] { ReadOptions(); });
        DataEnd =
            std::clamp<int64_t>(static_cast<int64_t>(std::min<uint64_t>(Super.InodeTable, Length)), DataStart, Length);
        Guarded("fragment table", [&] { ReadFragmentTable(); });
        Guarded("export table", [&] {
            if (Super.ExportTable != NoTable)
                ReadLookupTable(Super.ExportTable, int64_t{Super.Inodes} * 8, TSquashfsPart::ExportTable);
        });
        Guarded("id table", [&] { ReadLookupTable(Super.IdTable, int64_t{Super.Ids} * 4, TSquashfsPart::IdTable); });
        Guarded("xattr table", [&] { ReadXattrTables(); });
        Guarded("directory table",
                [&] { WalkTable(Super.DirectoryTable, TableEnd(Super.DirectoryTable), TSquashfsPart::Directories); });
        Guarded("inode table", [&] { ReadInodes(); });
        Finish();
    }

private:
    template <typename TWork>
    void Guarded(const char* Table, const TWork& Work) {
        try {
            Work();
        } catch (const TDamage& Damage) {
            Out.Damage.push_back(std::string(Table) + ": " + Damage.Reason);
        }
    }

    // A table offset from the superblock, checked against the bytes the
    // file holds of the image.
    int64_t Pointer(uint64_t Value) const {
        if (Value > static_cast<uint64_t>(Length))
            Damaged("lies at " + Hex(static_cast<int64_t>(Value)) + ", past the end");
        return static_cast<int64_t>(Value);
    }

    void CheckRoom() {
        if (Budget.Blocks <= 0) Damaged("more blocks than the file can hold");
        --Budget.Blocks;
    }

    void AddBlock(int64_t Offset, int32_t Packed, int32_t Limit, bool Stored, TSquashfsPart Part) {
        CheckRoom();
        TFoundChunk Chunk;
        Chunk.Offset = Base + Offset;
        Chunk.PackedSize = Packed;
        Chunk.PlainLimit = Limit;
        Chunk.Type = ChunkPlainBlock;
        Chunk.Part = static_cast<uint8_t>(Part);
        if (Stored) Chunk.Fate = TChunkFate::Stored;
        Chunks.push_back(Chunk);
    }

    // The metadata block at At, which must end by End: listed as a block of
    // Part, its plain bytes into Plain when it is given (their count into
    // PlainSize).  Returns the offset after it.
    int64_t MetadataBlock(int64_t At, int64_t End, TSquashfsPart Part, uint8_t* Plain = nullptr,
                          int32_t* PlainSize = nullptr) {
        if (At + 2 > End) Damaged("cut short at " + Hex(At));
        const uint16_t Header = LoadLittle<uint16_t>(Bytes + At);
        const int32_t Packed = Header & ~MetadataStored;
        const bool Stored = Header & MetadataStored;
        if (Packed == 0 || Packed > MetadataPlain)
            Damaged("a metadata block of " + std::to_string(Packed) + " bytes at " + Hex(At));
        if (At + 2 + Packed > End) Damaged("a metadata block at " + Hex(At) + " runs past the end of the table");
        AddBlock(At + 2, Packed, MetadataPlain, Stored, Part);
        if (Plain) {
            int32_t Made = Packed;
            if (Stored) {
                std::memcpy(Plain, Bytes + At + 2, static_cast<size_t>(Packed));
            } else {
                Made = Lz4DecompressSafe(reinterpret_cast<const char*>(Bytes + At + 2), reinterpret_cast<char*>(Plain),
                                         Packed, MetadataPlain);
                if (Made < 0) Damaged("the metadata block at " + Hex(At) + " does not decode");
            }
            Budget.Plain -= Made;
            if (Budget.Plain < 0) Damaged("more metadata than the file can hold");
            *PlainSize = Made;
        }
        return At + 2 + Packed;
    }

    // Metadata blocks back to back from Start to End.
    void WalkTable(uint64_t Start, int64_t End, TSquashfsPart Part) {
        for (int64_t At = Pointer(Start); At < End;) At = MetadataBlock(At, End, Part);
    }

    // Where the table at Start ends: at the nearest thing the superblock
    // places after it.
    int64_t TableEnd(uint64_t Start) const {
        int64_t End = Length;
        for (const int64_t Mark : Marks)
            if (Mark > static_cast<int64_t>(Start)) End = std::min(End, Mark);
        return End;
    }

    void ReadOptions() {
        if (!(Super.Flags & FlagOptions)) return;
        uint8_t Plain[MetadataPlain];
        int32_t Size = 0;
        DataStart = MetadataBlock(SuperblockSize, Length, TSquashfsPart::Options, Plain, &Size);
        // LZ4's options: a version, then flags.
        if (Size >= 8) Out.HighCompression = LoadLittle<uint32_t>(Plain + 4) & Lz4HighCompression;
    }

    // A lookup table of Bytes of entries, its index at Index: one block per
    // 8 KiB of entries.  Each block's plain bytes go to Take when it is
    // given.
    template <typename TTake>
    void ReadLookupTable(uint64_t Index, int64_t EntryBytes, TSquashfsPart Part, const TTake& Take) {
        if (EntryBytes == 0) return;
        const int64_t At = Pointer(Index);
        const int64_t Blocks = (EntryBytes + MetadataPlain - 1) / MetadataPlain;
        if (Blocks > (Length - At) / 8) Damaged("its index at " + Hex(At) + " runs past the end");
        Marks.push_back(At);
        uint8_t Plain[MetadataPlain];
        for (int64_t Block = 0; Block < Blocks; ++Block) {
            const int64_t Where = Pointer(LoadLittle<uint64_t>(Bytes + At + 8 * Block));
            Marks.push_back(Where);
            int32_t Size = 0;
            MetadataBlock(Where, Length, Part, Plain, &Size);
            const int64_t Wanted = std::min<int64_t>(MetadataPlain, EntryBytes - Block * MetadataPlain);
            if (Size < Wanted) Damaged("the block at " + Hex(Where) + " holds too few entries");
            Take(Plain, Wanted);
        }
    }

    void ReadLookupTable(uint64_t Index, int64_t EntryBytes, TSquashfsPart Part) {
        ReadLookupTable(Index, EntryBytes, Part, [](const uint8_t*, int64_t) {});
    }

    void ReadFragmentTable() {
        ReadLookupTable(Super.FragmentTable, int64_t{Super.Fragments} * FragmentEntrySize, TSquashfsPart::FragmentTable,
                        [&](const uint8_t* Plain, int64_t Size) {
                            for (int64_t Entry = 0; Entry + FragmentEntrySize <= Size; Entry += FragmentEntrySize)
                                DataBlock(LoadLittle<uint64_t>(Plain + Entry), LoadLittle<uint32_t>(Plain + Entry + 8),
                                          TSquashfsPart::Fragment);
                        });
    }

    // A data or fragment block of size word Word at At; false for a sparse
    // one.  Raises on a block that cannot be.
    bool DataBlock(uint64_t At, uint32_t Word, TSquashfsPart Part) {
        const int64_t Size = Word & DataSizeMask;
        if ((Word & ~(DataStored | DataSizeMask)) != 0 || Size > Super.BlockSize)
            Damaged("a block size word of " + Hex(Word));
        if (Size == 0) return false;
        if (At < static_cast<uint64_t>(DataStart) || At > static_cast<uint64_t>(DataEnd) ||
            Size > DataEnd - static_cast<int64_t>(At))
            Damaged("a block at " + Hex(static_cast<int64_t>(std::min<uint64_t>(At, INT64_MAX))) +
                    " lies outside the data");
        AddBlock(static_cast<int64_t>(At), static_cast<int32_t>(Size), Super.BlockSize, Word & DataStored, Part);
        return true;
    }

    // The xattr id table's header (where the key and value blocks start, the
    // id count) and its index; the key and value blocks run from their start
    // up to the id table's first block.
    void ReadXattrTables() {
        if (Super.XattrTable == NoTable) return;
        const int64_t At = Pointer(Super.XattrTable);
        if (At + 16 > Length) Damaged("cut short at " + Hex(At));
        const uint64_t Pairs = LoadLittle<uint64_t>(Bytes + At);
        const uint32_t Ids = LoadLittle<uint32_t>(Bytes + At + 8);
        ReadLookupTable(static_cast<uint64_t>(At) + 16, int64_t{Ids} * XattrIdEntrySize, TSquashfsPart::XattrTable);
        const int64_t PairsEnd = Ids > 0 ? std::min<int64_t>(At, Pointer(LoadLittle<uint64_t>(Bytes + At + 16))) : At;
        WalkTable(Pairs, PairsEnd, TSquashfsPart::XattrTable);
    }

    // The inode table as a stream of plain bytes, decoded block by block.
    class TInodeStream {
    public:
        TInodeStream(TImageReader& Reader, int64_t Start, int64_t End) : Owner(Reader), At(Start), TableEnd(End) {}

        void Read(uint8_t* Into, int64_t Count) {
            while (Count > 0) {
                Fill();
                const int64_t Take = std::min<int64_t>(Count, Size - Used);
                if (Into) {
                    std::memcpy(Into, Plain + Used, static_cast<size_t>(Take));
                    Into += Take;
                }
                Used += static_cast<int32_t>(Take);
                Count -= Take;
            }
        }
        template <typename T>
        T Load() {
            uint8_t Field[sizeof(T)];
            Read(Field, sizeof Field);
            return LoadLittle<T>(Field);
        }
        void Skip(int64_t Count) { Read(nullptr, Count); }
        // The table's blocks not read, listed all the same (unless the table
        // itself failed, which has been told).
        void Finish() {
            while (!Broken && At < TableEnd) At = Owner.MetadataBlock(At, TableEnd, TSquashfsPart::Inodes);
        }

    private:
        void Fill() {
            while (Used == Size) {
                Broken = true;
                if (At >= TableEnd) Damaged("cut short at " + Hex(At));
                At = Owner.MetadataBlock(At, TableEnd, TSquashfsPart::Inodes, Plain, &Size);
                Used = 0;
                Broken = false;
            }
        }

        TImageReader& Owner;
        int64_t At;
        const int64_t TableEnd;
        uint8_t Plain[MetadataPlain];
        int32_t Size = 0;
        int32_t Used = 0;
        bool Broken = false;
    };

    void ReadInodes() {
        const int64_t Start = Pointer(Super.InodeTable);
        const int64_t End = std::max(Start, Pointer(Super.DirectoryTable));
        TInodeStream Stream(*this, Start, End);
        try {
            for (uint32_t Inode = 0; Inode < Super.Inodes; ++Inode) ReadInode(Stream, Inode);
        } catch (const TDamage& Damage) {
            Out.Damage.push_back("inode table: " + Damage.Reason);
        }
        Stream.Finish();
    }

    void ReadInode(TInodeStream& Stream, uint32_t Inode) {
        const uint16_t Type = Stream.Load<uint16_t>();
        Stream.Skip(14);
        switch (Type) {
            case 1:  // directory
                Stream.Skip(16);
                return;
            case 2: {  // file
                const uint32_t First = Stream.Load<uint32_t>();
                const uint32_t Fragment = Stream.Load<uint32_t>();
                Stream.Skip(4);
                const uint32_t Size = Stream.Load<uint32_t>();
                return ReadBlockList(Stream, Inode, First, Size, Fragment);
            }
            case 3:  // symbolic link
            case 10: {
                Stream.Skip(4);
                const uint32_t Target = Stream.Load<uint32_t>();
                return Stream.Skip(int64_t{Target} + (Type == 10 ? 4 : 0));
            }
            case 4:  // devices
            case 5:
                return Stream.Skip(8);
            case 6:  // fifos, sockets
            case 7:
                return Stream.Skip(4);
            case 8: {  // extended directory, with its index
                Stream.Skip(16);
                const uint16_t Entries = Stream.Load<uint16_t>();
                Stream.Skip(6);
                for (uint16_t Entry = 0; Entry < Entries; ++Entry) {
                    Stream.Skip(8);
                    Stream.Skip(int64_t{Stream.Load<uint32_t>()} + 1);
                }
                return;
            }
            case 9: {  // extended file
                const uint64_t First = Stream.Load<uint64_t>();
                const uint64_t Size = Stream.Load<uint64_t>();
                Stream.Skip(12);
                const uint32_t Fragment = Stream.Load<uint32_t>();
                Stream.Skip(8);
                return ReadBlockList(Stream, Inode, First, Size, Fragment);
            }
            case 11:  // extended devices
            case 12:
                return Stream.Skip(12);
            case 13:  // extended fifos, sockets
            case 14:
                return Stream.Skip(8);
        }
        Damaged("inode " + std::to_string(Inode) + " is of no known type (" + std::to_string(Type) + ")");
    }

    // A file's block words: one per whole block, and one for the tail unless
    // a fragment holds it.  A list that goes wrong stops listing its blocks,
    // but its words are still read to reach the next inode.
    void ReadBlockList(TInodeStream& Stream, uint32_t Inode, uint64_t First, uint64_t Size, uint32_t Fragment) {
        const uint64_t BlockSize = static_cast<uint64_t>(Super.BlockSize);
        const uint64_t Words = Size / BlockSize + (Fragment == NoFragment && Size % BlockSize != 0 ? 1 : 0);
        if (Fragment != NoFragment && Fragment >= Super.Fragments)
            Note("inode " + std::to_string(Inode) + " names fragment " + std::to_string(Fragment) + " of " +
                 std::to_string(Super.Fragments));
        bool Listing = true;
        bool Listed = false;
        uint64_t At = First;
        for (uint64_t Word = 0; Word < Words; ++Word) {
            const uint32_t Value = Stream.Load<uint32_t>();
            if (!Listing) continue;
            // Files with the same blocks (duplicates) list them once: by
            // where their first block that takes bytes lies.
            if (!Listed && (Value & DataSizeMask) != 0) {
                Listed = true;
                if (!Starts.insert(At).second) {
                    Listing = false;
                    continue;
                }
            }
            try {
                if (DataBlock(At, Value, TSquashfsPart::Data)) At += Value & DataSizeMask;
            } catch (const TDamage& Damage) {
                if (Budget.Blocks <= 0) throw;
                Note("the block list of inode " + std::to_string(Inode) + ": " + Damage.Reason);
                Listing = false;
            }
        }
    }

    // Damage inside one file's list: the first few are told.
    void Note(const std::string& Reason) {
        constexpr int Told = 3;
        if (++FileDamage <= Told) Out.Damage.push_back("inode table: " + Reason);
        if (FileDamage == Told + 1) Out.Damage.push_back("inode table: more damaged block lists");
    }

    // Blocks in file order, each once; a block that overlaps the one before
    // (only a damaged image has any) is dropped.
    void Finish() {
        std::stable_sort(Chunks.begin(), Chunks.end(),
                         [](const TFoundChunk& A, const TFoundChunk& B) { return A.Offset < B.Offset; });
        int64_t Overlaps = 0;
        int64_t End = Base;
        for (const TFoundChunk& Chunk : Chunks) {
            if (!OutStream.Chunks.empty() && Chunk.Offset == OutStream.Chunks.back().Offset &&
                Chunk.PackedSize == OutStream.Chunks.back().PackedSize)
                continue;
            if (Chunk.Offset < End) {
                ++Overlaps;
                continue;
            }
            OutStream.Chunks.push_back(Chunk);
            End = Chunk.Offset + Chunk.PackedSize;
        }
        if (Overlaps > 0) Out.Damage.push_back(std::to_string(Overlaps) + " blocks overlap others");
    }

    const uint8_t* const Bytes;
    const int64_t Base;
    const int64_t Length;
    const TSuperblock& Super;
    TSquashfsImage& Out;
    TFoundStream& OutStream;
    TBudget& Budget;
    int64_t DataStart = SuperblockSize;
    int64_t DataEnd = SuperblockSize;
    std::vector<int64_t> Marks;  // where tables and their blocks begin, for the ends of the others
    std::vector<TFoundChunk> Chunks;
    std::unordered_set<uint64_t> Starts;
    int FileDamage = 0;
};

}  // namespace

TSquashfsReader::TSquashfsReader(const uint8_t* Data, int64_t Size)
    : FData(Data),
      FSize(Size),
      FBudget{PlainBudgetBase + PlainBudgetFactor * Size, BlockAllowance + Size / BytesPerBlock} {}

int64_t TSquashfsReader::NextCandidate(int64_t From, int64_t Limit) {
    return NextMagic(FData, From, Limit, FSize, Magic);
}

int64_t TSquashfsReader::TryAt(int64_t Position, TFoundStream& Stream) {
    TSuperblock Super;
    if (!ReadSuperblock(FData + Position, FSize - Position, Super)) return -1;
    TSquashfsImage Image;
    TImageReader(FData, FSize, Position, Super, Image, Stream, FBudget).Read();
    // -Xhc makes every block with HC 12, and without it mksquashfs calls
    // LZ4_compress_default.
    Stream.Likely = Image.HighCompression ? TSetting{} : TSetting{ESettingForm::PlainBlock, ESettingMode::Fast, 1};
    Stream.HoldsOnly = Stream.Chunks.empty();
    FImages.push_back(std::move(Image));
    return FImages.back().End;
}

const char* SquashfsPartText(TSquashfsPart Part) {
    switch (Part) {
        case TSquashfsPart::Data:
            return "data";
        case TSquashfsPart::Fragment:
            return "fragments";
        case TSquashfsPart::Options:
            return "compression options";
        case TSquashfsPart::Inodes:
            return "inode table";
        case TSquashfsPart::Directories:
            return "directory table";
        case TSquashfsPart::FragmentTable:
            return "fragment table";
        case TSquashfsPart::ExportTable:
            return "export table";
        case TSquashfsPart::IdTable:
            return "id table";
        case TSquashfsPart::XattrTable:
            return "xattr table";
    }
    return "";
}

namespace {

std::string BlockSizeText(int32_t Size) {
    return Size >= (1 << 20) ? std::to_string(Size >> 20) + " MiB" : std::to_string(Size >> 10) + " KiB";
}

int64_t FoundOf(const TFateCounts& Counts) {
    int64_t Sum = 0;
    for (const int64_t Count : Counts) Sum += Count;
    return Sum;
}

int64_t KeptOf(const TFateCounts& Counts) { return Counts[static_cast<size_t>(TChunkFate::Kept)]; }

// Whether the merge kept the image at Start: its stream, or what holds its
// bytes, is among the file's.
bool Kept(const TReportContext& Context, int64_t Start) {
    for (const std::vector<TFoundStream>* Streams : {&Context.Streams, &Context.Held})
        for (const TFoundStream& Stream : *Streams)
            if (Stream.Kind == &SquashfsFormat && Stream.Start == Start && !Stream.Continued) return true;
    return false;
}

}  // namespace

void TSquashfsReader::Describe(const TReportContext& Context, std::vector<std::string>& Lines) const {
    for (const TSquashfsImage& Image : FImages) {
        if (!Kept(Context, Image.Start)) continue;
        // The blocks by table and fate, over the pieces of the image's stream.
        std::array<TFateCounts, SquashfsPartCount> Parts{};
        for (const TFoundStream& Stream : Context.Streams)
            if (Stream.Kind == &SquashfsFormat && Stream.Start >= Image.Start && Stream.Start < Image.End)
                for (const TFoundChunk& Chunk : Stream.Chunks)
                    ++Parts[std::min<size_t>(Chunk.Part, SquashfsPartCount - 1)][static_cast<size_t>(Chunk.Fate)];
        // Data, fragment and metadata blocks.
        std::array<TFateCounts, 3> Kinds{};
        for (size_t Part = 0; Part < SquashfsPartCount; ++Part)
            for (size_t Fate = 0; Fate < FateCount; ++Fate) Kinds[std::min<size_t>(Part, 2)][Fate] += Parts[Part][Fate];
        char Head[64];
        std::snprintf(Head, sizeof Head, "squashfs image at 0x%llx", static_cast<unsigned long long>(Image.Start));
        std::string Line = Printable(Context.Path) + ": " + Head + ", " + BlockSizeText(Image.BlockSize) + " blocks";
        if (Image.Compression == Lz4Compression) {
            Line += Image.HighCompression ? ", lz4 -Xhc" : ", lz4 without -Xhc";
            const char* Names[] = {"data blocks ", "fragment blocks ", "metadata blocks "};
            for (size_t Kind = 0; Kind < 3; ++Kind)
                Line += std::string(Kind == 0 ? ": " : "; ") + Names[Kind] + std::to_string(FoundOf(Kinds[Kind])) +
                        ", " + std::to_string(KeptOf(Kinds[Kind])) + " kept";
        }
        Lines.push_back(Line);
        for (const std::string& Damage : Image.Damage)
            Lines.push_back(Printable(Context.Path) + ": " + Head + ": " + Damage);
        if (!Context.Verbose) continue;
        for (size_t Part = 0; Part < SquashfsPartCount; ++Part) {
            const int64_t Found = FoundOf(Parts[Part]);
            if (Found == 0) continue;
            std::string Table = std::string("  ") + SquashfsPartText(static_cast<TSquashfsPart>(Part)) + ": " +
                                std::to_string(Found) + (Found == 1 ? " block, " : " blocks, ") +
                                std::to_string(KeptOf(Parts[Part])) + " kept";
            const std::string Others = FateSummary(Parts[Part]);
            if (!Others.empty()) Table += " (" + Others + ")";
            Lines.push_back(Table);
        }
    }
}

}  // namespace zeridez
