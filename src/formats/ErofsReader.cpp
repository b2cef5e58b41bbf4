// The EROFS reader.
//
// All offsets inside an image count from its first byte; blocks are 4 KiB
// and block N begins at N x 4096.  The superblock (128 bytes at 1024) gives
// the block size, the image's blocks, the metadata area's first block and
// the root inode.  Inode N lies at metadata area + 32 x N: a compact inode of
// 32 bytes or an extended one of 64, then its inline extended attributes,
// then for a compressed file its map header (8 bytes, 8-aligned) and index:
//
//   full index      8 bytes padding, then one 8-byte entry per logical
//                   cluster: advise (type in the low 2 bits), cluster
//                   offset, block of a head cluster
//   compact index   a first run of 4-byte entries up to a 32-byte boundary,
//                   then (with the 2-byte advise) 2-byte entries in packs of
//                   16, then 4-byte ones in packs of 2; a pack is its entries'
//                   bits (type and offset, 16 or 14 bits each) and a 32-bit
//                   block; the k-th head of a pack lies in that block + k
//
// A head cluster (type 1) starts a compressed physical cluster, a plain
// one (type 0) a block stored as it is, a non-head one (type 2) goes on with
// the cluster before it.  A directory's bytes are blocks of entries (nid,
// name offset, file type) whose names follow them, the first entry's name
// offset giving their count; a directory stored inline keeps its last
// partial block right behind its inode.
#include "formats/ErofsReader.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

#include "codec/Chunk.h"
#include "codec/Lz4Format.h"
#include "common/LittleEndian.h"
#include "common/Printable.h"
#include "formats/CandidateScan.h"
#include "formats/FateCounts.h"

namespace zeridez {

const TFormat ErofsFormat{"erofs image", "erofs images", false, true, &MakeReader<TErofsReader>};

namespace {

constexpr uint32_t Magic = 0xE0F5E1E2;
constexpr int64_t SuperblockAt = 1024;
constexpr int64_t SuperblockSize = 128;
// The one block and physical cluster size read: that of the fixed-output
// settings.
constexpr int BlockBits = 12;
constexpr int64_t BlockSize = int64_t{1} << BlockBits;
static_assert(BlockSize == FixedOutputTarget);
constexpr int MinBlockBits = 9;
constexpr int MaxBlockBits = 16;
constexpr int64_t InodeSlot = 32;
constexpr int64_t ExtendedInodeSize = 64;
constexpr uint32_t ZeroPaddingFeature = 0x1;
constexpr uint16_t TypeMask = 0170000;
constexpr uint16_t DirectoryType = 0040000;
constexpr uint16_t RegularType = 0100000;
// Data layouts.
constexpr int FlatPlain = 0;
constexpr int FullIndex = 1;
constexpr int FlatInline = 2;
constexpr int CompactIndex = 3;
// Map header advice.
constexpr uint16_t Compact2B = 0x0001;
constexpr uint16_t BigCluster = 0x0002 | 0x0004;
constexpr uint16_t InlineCluster = 0x0008;
constexpr int MapHeaderSize = 8;
constexpr int FullIndexPadding = 8;
constexpr int IndexEntrySize = 8;
// Logical cluster types; type 0 is a block stored as it is.
constexpr unsigned HeadCluster = 1;
constexpr unsigned NonHeadCluster = 2;
constexpr int64_t DirentSize = 12;
constexpr size_t MaxDamageLines = 8;
// Directory and index bytes read over an image: at most this many times its
// size, plus an allowance.  A real image reads each once.
constexpr int64_t ReadBudgetFactor = 4;
constexpr int64_t ReadBudgetBase = 1 << 20;

int64_t RoundUp(int64_t Value, int64_t To) { return (Value + To - 1) / To * To; }

struct TDamage {
    std::string Reason;
};

class TImageWalk {
public:
    TImageWalk(const uint8_t* Image, int64_t Start, int64_t Length, TErofsImage& Out, TFoundStream& Stream)
        : FBytes(Image),
          FImageStart(Start),
          FLength(Length),
          FOut(Out),
          FStream(Stream),
          FBudget(ReadBudgetFactor * Length + ReadBudgetBase) {}

    void Read(uint32_t MetaBlock, uint16_t RootNid) {
        FMetaStart = int64_t{MetaBlock} << BlockBits;
        FSeenBlocks.assign(static_cast<size_t>(FLength / BlockSize + 1), false);
        // An inode past the image is never read, so one bit per slot of the
        // image marks every inode that can be: memory of a 256th of it.
        std::vector<bool> Seen(static_cast<size_t>(FLength / InodeSlot + 1), false);
        std::deque<uint64_t> Pending;
        Queue(RootNid, Pending, Seen);
        while (!Pending.empty()) {
            const uint64_t Nid = Pending.front();
            Pending.pop_front();
            try {
                ReadInode(Nid, Pending, Seen);
            } catch (const TDamage& Damage) {
                Note("inode " + std::to_string(Nid) + ": " + Damage.Reason);
            }
        }
        const auto Count = [&](int64_t Clusters, const char* Why) {
            if (Clusters > 0)
                FOut.Damage.push_back(std::to_string(Clusters) + (Clusters == 1 ? " cluster " : " clusters ") + Why +
                                      ", not read");
        };
        Count(FPastEnd, "past the end of the image");
        Count(FInSuperblock, "in block 0, the superblock's");
        Count(FOnlyZeros, "of zeros alone");
        if (FSkipped > MaxDamageLines)
            FOut.Damage.push_back("and " + std::to_string(FSkipped - MaxDamageLines) + " more skipped");
        std::sort(FStream.Chunks.begin(), FStream.Chunks.end(),
                  [](const TFoundChunk& A, const TFoundChunk& B) { return A.Offset < B.Offset; });
    }

private:
    void Note(const std::string& Reason) {
        if (++FSkipped <= MaxDamageLines) FOut.Damage.push_back(Reason);
    }

    void Queue(uint64_t Nid, std::deque<uint64_t>& Pending, std::vector<bool>& Seen) {
        if (Nid >= Seen.size()) {
            Note("inode " + std::to_string(Nid) + ": past the end of the image");
            return;
        }
        if (Seen[static_cast<size_t>(Nid)]) return;
        Seen[static_cast<size_t>(Nid)] = true;
        Pending.push_back(Nid);
    }

    void Need(int64_t At, int64_t Size, const char* What) const {
        if (At < 0 || Size < 0 || At > FLength || Size > FLength - At)
            throw TDamage{std::string(What) + " past the end of the image"};
    }

    void Spend(int64_t Size) {
        FBudget -= Size;
        if (FBudget < 0) throw TDamage{"more tables than the image can hold: the rest not read"};
    }

    void ReadInode(uint64_t Nid, std::deque<uint64_t>& Pending, std::vector<bool>& Seen) {
        const int64_t At = FMetaStart + static_cast<int64_t>(Nid) * InodeSlot;
        Need(At, InodeSlot, "inode");
        const uint16_t Format = LoadLittle<uint16_t>(FBytes + At);
        const bool Extended = (Format & 1) != 0;
        const int Layout = (Format >> 1) & 7;
        const int64_t InodeSize = Extended ? ExtendedInodeSize : InodeSlot;
        Need(At, InodeSize, "inode");
        const uint16_t XattrCount = LoadLittle<uint16_t>(FBytes + At + 2);
        const uint16_t Mode = LoadLittle<uint16_t>(FBytes + At + 4);
        const uint64_t Size = Extended ? LoadLittle<uint64_t>(FBytes + At + 8) : LoadLittle<uint32_t>(FBytes + At + 8);
        const uint32_t RawBlock = LoadLittle<uint32_t>(FBytes + At + 16);
        const int64_t XattrSize = XattrCount == 0 ? 0 : 12 + 4 * (int64_t{XattrCount} - 1);
        const int64_t After = At + InodeSize + XattrSize;
        Need(After, 0, "inode's attributes");
        if ((Mode & TypeMask) == DirectoryType) {
            if (Layout != FlatPlain && Layout != FlatInline)
                throw TDamage{"a directory of layout " + std::to_string(Layout) + ", not read"};
            return ReadDirectory(Layout, Size, RawBlock, After, Pending, Seen);
        }
        if ((Mode & TypeMask) != RegularType) return;
        ++FOut.Files;
        if (Layout == FullIndex || Layout == CompactIndex) ReadIndex(Layout, Size, After);
    }

    void ReadDirectory(int Layout, uint64_t Size, uint32_t RawBlock, int64_t InlineAt, std::deque<uint64_t>& Pending,
                       std::vector<bool>& Seen) {
        if (Size > static_cast<uint64_t>(FLength)) throw TDamage{"a directory larger than the image"};
        const auto Total = static_cast<int64_t>(Size);
        const int64_t InBlocks = Layout == FlatInline ? Total / BlockSize * BlockSize : Total;
        Spend(Total);
        for (int64_t Done = 0; Done < Total; Done += BlockSize) {
            const int64_t Part = std::min(BlockSize, Total - Done);
            const int64_t At = Done < InBlocks ? (int64_t{RawBlock} << BlockBits) + Done : InlineAt;
            Need(At, Part, "directory block");
            ReadDirents(FBytes + At, Part, Pending, Seen);
        }
    }

    void ReadDirents(const uint8_t* Block, int64_t Size, std::deque<uint64_t>& Pending, std::vector<bool>& Seen) {
        if (Size < DirentSize) throw TDamage{"a directory block too short for an entry"};
        const int64_t NamesAt = LoadLittle<uint16_t>(Block + 8);
        if (NamesAt < DirentSize || NamesAt > Size || NamesAt % DirentSize != 0)
            throw TDamage{"a directory block whose entries run past it"};
        for (int64_t At = 0; At < NamesAt; At += DirentSize) {
            Queue(LoadLittle<uint64_t>(Block + At), Pending, Seen);
        }
    }

    void ReadIndex(int Layout, uint64_t FileSize, int64_t After) {
        const int64_t HeaderAt = RoundUp(After, MapHeaderSize);
        Need(HeaderAt, MapHeaderSize, "map header");
        const uint16_t Advise = LoadLittle<uint16_t>(FBytes + HeaderAt + 4);
        const uint8_t Algorithm = FBytes[HeaderAt + 6] & 0x0F;
        const int ClusterBits = BlockBits + (FBytes[HeaderAt + 7] & 7);
        if (Layout == FullIndex) {
            // The legacy layout's header is the advice alone, all else zero.
            if ((Advise & BigCluster) != 0) throw TDamage{"big physical clusters, not read"};
        } else {
            if ((Advise & BigCluster) != 0) throw TDamage{"big physical clusters, not read"};
            if (Algorithm != 0) throw TDamage{"compressed with another algorithm than lz4, not read"};
            if (ClusterBits != BlockBits) throw TDamage{"logical clusters larger than a block, not read"};
        }
        const uint64_t LogicalSize = uint64_t{1} << ClusterBits;
        const uint64_t Clusters = FileSize / LogicalSize + (FileSize % LogicalSize != 0 ? 1 : 0);
        // Each cluster takes at least 2 bytes of index in the image.
        if (Clusters > static_cast<uint64_t>(FLength / 2))
            throw TDamage{"an index of more clusters than the image holds"};
        const auto Count = static_cast<int64_t>(Clusters);
        std::vector<int64_t> Heads;
        if (Layout == FullIndex) {
            const int64_t Entries = HeaderAt + MapHeaderSize + FullIndexPadding;
            Need(Entries, Count * IndexEntrySize, "cluster index");
            Spend(Count * IndexEntrySize);
            for (int64_t I = 0; I < Count; ++I) {
                const uint8_t* Entry = FBytes + Entries + I * IndexEntrySize;
                if ((LoadLittle<uint16_t>(Entry) & 3) == HeadCluster) Heads.push_back(LoadLittle<uint32_t>(Entry + 4));
            }
        } else {
            ReadCompact(HeaderAt + MapHeaderSize, Count, (Advise & Compact2B) != 0, Heads);
        }
        // A tail packed into the inode has no block of its own.
        if ((Advise & InlineCluster) != 0 && !Heads.empty()) Heads.pop_back();
        ++FOut.CompressedFiles;
        if (!FOut.ZeroPadding) return;
        for (const int64_t Block : Heads) AddCluster(Block);
    }

    // The compact index from Base (8-aligned) of Count logical clusters: its
    // head clusters' blocks into Heads.
    void ReadCompact(int64_t Base, int64_t Count, bool With2B, std::vector<int64_t>& Heads) {
        int64_t Initial = (32 - Base % 32) / 4 % 8;
        Initial = std::min(Initial, Count);
        const int64_t Of2B = With2B && Initial < Count ? (Count - Initial) / 16 * 16 : 0;
        int64_t At = Base;
        for (const auto& [Entries, EntryBytes] : {std::pair{Initial, int64_t{4}}, std::pair{Of2B, int64_t{2}},
                                                  std::pair{Count - Initial - Of2B, int64_t{4}}}) {
            const int64_t PerPack = EntryBytes == 4 ? 2 : 16;
            const int64_t PackBytes = PerPack * EntryBytes;
            const int64_t Bits = (PackBytes - 4) * 8 / PerPack;
            const int64_t Packs = (Entries + PerPack - 1) / PerPack;
            Need(At, Packs * PackBytes, "cluster index");
            Spend(Packs * PackBytes);
            for (int64_t Pack = 0; Pack < Packs; ++Pack) {
                const uint8_t* In = FBytes + At + Pack * PackBytes;
                const uint32_t First = LoadLittle<uint32_t>(In + PackBytes - 4);
                int64_t Before = 0;  // heads and plain clusters of the pack before this one
                const int64_t Here = std::min(PerPack, Entries - Pack * PerPack);
                for (int64_t I = 0; I < Here; ++I) {
                    const int64_t Bit = Bits * I;
                    // At most 3 bytes past Bit / 8, inside the pack's bits.
                    uint32_t Word = 0;
                    for (int64_t B = 0; B < 3 && Bit / 8 + B < PackBytes - 4; ++B)
                        Word |= uint32_t{In[Bit / 8 + B]} << (8 * B);
                    const unsigned Type = (Word >> (Bit % 8) >> BlockBits) & 3;
                    if (Type == NonHeadCluster) continue;
                    if (Type == HeadCluster) Heads.push_back(int64_t{First} + 1 + Before);
                    ++Before;
                }
            }
            At += Packs * PackBytes;
        }
    }

    void AddCluster(int64_t Block) {
        if (Block < 0 || Block >= static_cast<int64_t>(FSeenBlocks.size()) || (Block + 1) * BlockSize > FLength) {
            ++FPastEnd;
            return;
        }
        // Block 0 holds the superblock, before the image's stream begins.
        if (Block == 0) {
            ++FInSuperblock;
            return;
        }
        if (FSeenBlocks[static_cast<size_t>(Block)]) return;  // listed twice: one chunk
        FSeenBlocks[static_cast<size_t>(Block)] = true;
        const uint8_t* const Start = FBytes + Block * BlockSize;
        int64_t Zeros = 0;
        while (Zeros < BlockSize && Start[Zeros] == 0) ++Zeros;
        if (Zeros == BlockSize) {
            ++FOnlyZeros;
            return;
        }
        TFoundChunk Chunk;
        Chunk.Offset = FImageStart + Block * BlockSize + Zeros;
        Chunk.PackedSize = static_cast<int32_t>(BlockSize - Zeros);
        Chunk.PlainLimit = static_cast<int32_t>(BlockSize * MaxExpansion);
        Chunk.Type = ChunkPlainBlock;
        FStream.Chunks.push_back(Chunk);
    }

    const uint8_t* const FBytes;
    const int64_t FImageStart;  // in the file
    const int64_t FLength;
    TErofsImage& FOut;
    TFoundStream& FStream;
    int64_t FBudget;
    int64_t FMetaStart = 0;
    size_t FSkipped = 0;
    // Clusters an index names that are no chunk.
    int64_t FPastEnd = 0;
    int64_t FInSuperblock = 0;
    int64_t FOnlyZeros = 0;
    std::vector<bool> FSeenBlocks;
};

// Whether the merge kept the image at Start.
bool Kept(const TReportContext& Context, int64_t Start) {
    for (const std::vector<TFoundStream>* Streams : {&Context.Streams, &Context.Held})
        for (const TFoundStream& Stream : *Streams)
            if (Stream.Kind == &ErofsFormat && Stream.Start == Start + SuperblockAt && !Stream.Continued) return true;
    return false;
}

}  // namespace

TErofsReader::TErofsReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}

int64_t TErofsReader::NextCandidate(int64_t From, int64_t Limit) {
    // The magic of an image at P lies at P + SuperblockAt.
    const int64_t End = std::min(Limit + SuperblockAt, FSize);
    if (From + SuperblockAt >= End) return Limit;
    const int64_t Found = NextMagic(FData, From + SuperblockAt, End, FSize, Magic);
    return Found >= End ? Limit : Found - SuperblockAt;
}

int64_t TErofsReader::TryAt(int64_t Position, TFoundStream& Stream) {
    if (Position < 0 || FSize - Position < SuperblockAt + SuperblockSize) return -1;
    const uint8_t* const Super = FData + Position + SuperblockAt;
    if (LoadLittle<uint32_t>(Super) != Magic) return -1;
    const int Bits = Super[12];
    const uint16_t RootNid = LoadLittle<uint16_t>(Super + 14);
    const uint32_t Blocks = LoadLittle<uint32_t>(Super + 36);
    const uint32_t MetaBlock = LoadLittle<uint32_t>(Super + 40);
    const uint32_t Incompatible = LoadLittle<uint32_t>(Super + 80);
    // A superblock that cannot be one is chance bytes.
    if (Bits < MinBlockBits || Bits > MaxBlockBits || Blocks == 0 || MetaBlock >= Blocks) return -1;
    const int64_t Claimed = int64_t{Blocks} << Bits;
    if (Claimed < SuperblockAt + SuperblockSize) return -1;
    TErofsImage Image;
    Image.Start = Position;
    Image.End = Position + std::min(Claimed, FSize - Position);
    Image.BlockBits = Bits;
    Image.ZeroPadding = (Incompatible & ZeroPaddingFeature) != 0;
    Stream.Kind = &ErofsFormat;
    // The stream begins at the superblock, whose bytes (its magic, checksum
    // and identity) tell one image from another; the zeros before it do not.
    Stream.Start = Image.Start + SuperblockAt;
    Stream.End = Image.End;
    Stream.Likely = TSetting{ESettingForm::PlainBlock, ESettingMode::FixedOutputHC, 9};
    if (Claimed > FSize - Position) {
        Stream.CutShort = true;
        Image.Damage.push_back("cut short: the file holds " + std::to_string(Image.End - Image.Start) + " of its " +
                               std::to_string(Claimed) + " bytes");
    }
    if (Bits != BlockBits) {
        Image.Damage.push_back("blocks of " + std::to_string(int64_t{1} << Bits) + " bytes, not read");
    } else {
        if (!Image.ZeroPadding) Image.Damage.push_back("no zero padding: its clusters' ends are unknown, not read");
        TImageWalk Walk(FData + Position, Position, Image.End - Image.Start, Image, Stream);
        Walk.Read(MetaBlock, RootNid);
    }
    Stream.HoldsOnly = Stream.Chunks.empty();
    FImages.push_back(std::move(Image));
    return FImages.back().End;
}

void TErofsReader::Describe(const TReportContext& Context, std::vector<std::string>& Lines) const {
    for (const TErofsImage& Image : FImages) {
        if (!Kept(Context, Image.Start)) continue;
        TFateCounts Fates{};
        std::map<TTypeCode, int64_t> KeptBy;
        int64_t Found = 0;
        for (const TFoundStream& Stream : Context.Streams)
            if (Stream.Kind == &ErofsFormat && Stream.Start >= Image.Start && Stream.Start < Image.End)
                for (const TFoundChunk& Chunk : Stream.Chunks) {
                    ++Found;
                    ++Fates[static_cast<size_t>(Chunk.Fate)];
                    if (Chunk.Fate == TChunkFate::Kept) ++KeptBy[Chunk.Type];
                }
        char Head[64];
        std::snprintf(Head, sizeof Head, "erofs image at 0x%llx", static_cast<unsigned long long>(Image.Start));
        std::string Line = Printable(Context.Path) + ": " + Head + ", " +
                           std::to_string((int64_t{1} << Image.BlockBits) >> 10) + " KiB blocks, " +
                           std::to_string(Image.Files) + " files, " + std::to_string(Image.CompressedFiles) +
                           " compressed: clusters " + std::to_string(Found) + ", " +
                           std::to_string(Fates[static_cast<size_t>(TChunkFate::Kept)]) + " kept";
        std::string By;
        for (const auto& [Type, Count] : KeptBy) {
            const std::optional<TSetting> Setting = ParseSettingType(Type);
            By += (By.empty() ? "" : ", ") + std::to_string(Count) + " " + (Setting ? SettingName(*Setting) : "?");
        }
        if (!By.empty()) Line += " (" + By + ")";
        const std::string Others = FateSummary(Fates);
        if (!Others.empty()) Line += "; " + Others;
        Lines.push_back(Line);
        for (const std::string& Damage : Image.Damage)
            Lines.push_back(Printable(Context.Path) + ": " + Head + ": " + Damage);
    }
}

}  // namespace zeridez
