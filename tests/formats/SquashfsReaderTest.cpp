// The squashfs reader on images that mksquashfs makes in the test from a
// small generated tree, at each block size, with and without fragments, and
// on damaged copies of them.  The blocks found are checked against the tree
// itself: how many data blocks each file takes, and the plain bytes they hold
// (sparse blocks and duplicate files taking none), so a block missed, a
// block list walked one word off or a size misread shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/PositionWalk.h"
#include "formats/ReaderHarness.h"
#include "formats/SquashfsReader.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

using fixture::Concat;
using fixture::TBytes;
using formats_test::TTreeFile;

// Plain bytes of the generated files: text of several sizes (below and above
// every block size), random bytes (stored blocks), an empty file, a
// duplicate, a sparse file whose middle 2 MiB of zeros are whole blocks at
// every block size, and an LZ4 frame (whose blocks squashfs stores, so its
// frame shows in the image).
std::vector<TTreeFile> TreeFiles() {
    const TBytes Text = fixture::Compressible(70000, 2);
    std::vector<TTreeFile> Files = {
        {"small.txt", fixture::Compressible(3000, 1)},
        {"medium.txt", Text},
        {"sub/large.txt", fixture::Compressible(1200000, 3)},
        {"sub/random.bin", fixture::Incompressible(150000, 4)},
        {"empty", {}},
        {"sub/copy.txt", Text, true},
        {"sparse.img",
         Concat({fixture::Compressible(1 << 20, 5), fixture::Repeated(2 << 20, 0), fixture::Compressible(1000, 6)})},
        {"packed.lz4", fixture::Frame(fixture::Compressible(100000, 7), {"", LZ4F_max64KB})},
    };
    return Files;
}

// Data blocks of a file, and their plain bytes, at block size Block: tails
// go to a fragment only in files smaller than a block (mksquashfs's default),
// and whole blocks of zeros are sparse.
void ExpectedBlocks(const TTreeFile& File, int64_t Block, bool Fragments, int64_t& Blocks, int64_t& Plain) {
    const int64_t Size = static_cast<int64_t>(File.Bytes.size());
    if (File.Duplicate || Size == 0 || (Fragments && Size < Block)) return;
    for (int64_t At = 0; At < Size; At += Block) {
        const int64_t Length = std::min(Block, Size - At);
        bool Zero = true;
        for (int64_t I = At; I < At + Length && Zero; ++I) Zero = File.Bytes[static_cast<size_t>(I)] == 0;
        if (Zero) continue;
        ++Blocks;
        Plain += Length;
    }
}

class Squashfs : public formats_test::TToolImageTest {
protected:
    Squashfs() : TToolImageTest("mksquashfs", TreeFiles()) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TToolImageTest::SetUp());
        ::mkfifo((Tree() + "/fifo").c_str(), 0644);
    }

    // The tree as an image of blocks of Block bytes; Option (if any) goes to
    // mksquashfs.
    TBytes Image(int64_t Block, const std::string& Option = "") const {
        std::vector<std::string> Options = {"-comp", "lz4", "-Xhc", "-b", std::to_string(Block)};
        if (!Option.empty()) Options.push_back(Option);
        return Squash("image.sqfs", Options);
    }

    // The tree as the image Name, made with Options.
    TBytes Squash(const std::string& Name, std::vector<std::string> Options) const {
        const std::string Path = ImagePath(Name);
        Options.insert(Options.begin(), {Tree(), Path});
        Options.insert(Options.end(), {"-noappend", "-quiet", "-processors", "2"});
        return ToolImage(Options, Path);
    }
};

// Chunks of Part among Streams.
std::vector<TFoundChunk> PartOf(const std::vector<TFoundStream>& Streams, TSquashfsPart Part) {
    std::vector<TFoundChunk> Chunks;
    for (const TFoundStream& Stream : Streams)
        for (const TFoundChunk& Chunk : Stream.Chunks)
            if (Chunk.Part == static_cast<uint8_t>(Part) && Stream.Kind == &SquashfsFormat) Chunks.push_back(Chunk);
    return Chunks;
}

size_t MetadataBlocks(const std::vector<TFoundStream>& Streams) {
    size_t Count = 0;
    for (size_t Part = static_cast<size_t>(TSquashfsPart::Options); Part < SquashfsPartCount; ++Part)
        Count += PartOf(Streams, static_cast<TSquashfsPart>(Part)).size();
    return Count;
}

// Every stream and chunk inside the file, in order, none overlapping.
void ExpectWellFormed(const std::vector<TFoundStream>& Streams, int64_t Size) {
    int64_t End = 0;
    for (const TFoundStream& Stream : Streams) {
        EXPECT_GE(Stream.Start, End);
        EXPECT_LE(Stream.End, Size);
        int64_t ChunkEnd = Stream.Start;
        for (const TFoundChunk& Chunk : Stream.Chunks) {
            EXPECT_GE(Chunk.Offset, ChunkEnd);
            EXPECT_GT(Chunk.PackedSize, 0);
            ChunkEnd = Chunk.Offset + Chunk.PackedSize;
            EXPECT_LE(ChunkEnd, Stream.End);
        }
        End = Stream.End;
    }
}

struct TRead {
    std::vector<TSquashfsImage> Images;
    std::vector<TFoundStream> Streams;
};

// The images of File, read by the squashfs reader alone.
std::vector<TSquashfsImage> ImagesIn(const TBytes& File) {
    TSquashfsReader Reader(File.data(), static_cast<int64_t>(File.size()));
    WalkPositions(static_cast<int64_t>(File.size()), {&Reader});
    return Reader.Images();
}

// File's streams as add takes them, decided, and its images.
TRead ReadAndDecide(const TBytes& File) {
    TRead Read;
    dbtool::TFileStreams Found = dbtool::FindFileStreams(File.data(), static_cast<int64_t>(File.size()));
    Read.Streams = std::move(Found.Streams);
    for (const auto& Reader : Found.Readers)
        if (const auto* Squashfs = dynamic_cast<const TSquashfsReader*>(Reader.get())) Read.Images = Squashfs->Images();
    dbtool::DecideChunks(File.data(), Read.Streams, 4);
    ExpectWellFormed(Read.Streams, static_cast<int64_t>(File.size()));
    return Read;
}

std::string AllDamage(const TSquashfsImage& Image) {
    std::string Text;
    for (const std::string& Damage : Image.Damage) Text += Damage + "\n";
    return Text;
}

TEST_F(Squashfs, EveryBlockOfEveryBlockSizeIsFoundAndKept) {
    for (const int64_t Block : {4096, 128 << 10, 1 << 20}) {
        for (const bool Fragments : {true, false}) {
            SCOPED_TRACE(std::to_string(Block) + (Fragments ? " with fragments" : " without fragments"));
            const TBytes File = Image(Block, Fragments ? "" : "-no-fragments");
            const TRead Read = ReadAndDecide(File);
            ASSERT_EQ(Read.Images.size(), 1u);
            const TSquashfsImage& Found = Read.Images[0];
            EXPECT_EQ(Found.Start, 0);
            EXPECT_EQ(Found.BlockSize, Block);
            EXPECT_TRUE(Found.HighCompression);
            EXPECT_TRUE(Found.Damage.empty()) << AllDamage(Found);
            // The image is one stream: the frame stored inside it is not
            // another.
            ASSERT_EQ(Read.Streams.size(), 1u);
            EXPECT_EQ(Read.Streams[0].Kind, &SquashfsFormat);

            int64_t Blocks = 0;
            int64_t Plain = 0;
            for (const TTreeFile& Tree : TreeFiles()) ExpectedBlocks(Tree, Block, Fragments, Blocks, Plain);
            const std::vector<TFoundChunk> Data = PartOf(Read.Streams, TSquashfsPart::Data);
            EXPECT_EQ(static_cast<int64_t>(Data.size()), Blocks);
            int64_t DataPlain = 0;
            for (const TFoundChunk& Chunk : Data)
                DataPlain += Chunk.Fate == TChunkFate::Stored ? Chunk.PackedSize : Chunk.UnpackedSize;
            EXPECT_EQ(DataPlain, Plain);
            EXPECT_EQ(PartOf(Read.Streams, TSquashfsPart::Fragment).empty(), !Fragments);
            // Options, inodes, directories, exports, ids at least.
            EXPECT_GE(MetadataBlocks(Read.Streams), 5u);
            for (const TFoundChunk& Chunk : Read.Streams[0].Chunks)
                EXPECT_TRUE(Chunk.Fate == TChunkFate::Kept || Chunk.Fate == TChunkFate::Stored)
                    << "block at " << Chunk.Offset << " of part " << int{Chunk.Part};
        }
    }
}

TEST_F(Squashfs, ImagesInsideALargerFileAreFoundAtTheirSuperblocks) {
    const TBytes Alone = Image(4096);
    const TBytes Before = fixture::Incompressible(777, 8);
    const TBytes Between = fixture::Incompressible(5000, 9);
    const TBytes File = Concat({Before, Alone, Between, Alone, fixture::Incompressible(300, 10)});
    const TRead Own = ReadAndDecide(Alone);
    const TRead Inside = ReadAndDecide(File);
    const std::vector<int64_t> Starts = {777, static_cast<int64_t>(777 + Alone.size() + Between.size())};
    ASSERT_EQ(Inside.Images.size(), 2u);
    ASSERT_EQ(Inside.Streams.size(), 2u);
    for (size_t Copy = 0; Copy < 2; ++Copy) {
        SCOPED_TRACE(Copy);
        EXPECT_EQ(Inside.Images[Copy].Start, Starts[Copy]);
        const TFoundStream& Stream = Inside.Streams[Copy];
        ASSERT_EQ(Stream.Chunks.size(), Own.Streams[0].Chunks.size());
        for (size_t I = 0; I < Own.Streams[0].Chunks.size(); ++I) {
            EXPECT_EQ(Stream.Chunks[I].Offset, Own.Streams[0].Chunks[I].Offset + Starts[Copy]);
            EXPECT_EQ(Stream.Chunks[I].Fate, Own.Streams[0].Chunks[I].Fate);
        }
    }
}

TEST_F(Squashfs, TheCompressionOptionsSayWhetherBlocksAreLevel12s) {
    const TBytes Fast = Squash("fast.sqfs", {"-comp", "lz4"});
    const TRead Read = ReadAndDecide(Fast);
    ASSERT_EQ(Read.Images.size(), 1u);
    EXPECT_FALSE(Read.Images[0].HighCompression);
    EXPECT_EQ(PartOf(Read.Streams, TSquashfsPart::Data).size(),
              PartOf(ReadAndDecide(Image(128 << 10)).Streams, TSquashfsPart::Data).size());
}

// Offsets into an image made with uncompressed inodes (-noI), whose inode of
// the file of Size bytes can be found and changed in place.
struct TLayout {
    int64_t InodeTable = 0;
    int64_t FileInode = -1;  // the basic file inode of the file of the size looked for
};

TLayout LayoutOf(const TBytes& Image, uint32_t Size) {
    TLayout Layout;
    Layout.InodeTable = fixture::LoadLittle64(Image.data() + 64);
    const int64_t Directories = fixture::LoadLittle64(Image.data() + 72);
    for (int64_t At = Layout.InodeTable; At + 32 <= Directories; ++At)
        if ((fixture::LoadLittle32(Image.data() + At) & 0xFFFF) == 2 &&
            static_cast<uint32_t>(fixture::LoadLittle32(Image.data() + At + 28)) == Size) {
            Layout.FileInode = At;
            break;
        }
    return Layout;
}

TEST_F(Squashfs, ADamagedImageSaysWhyAndKeepsWhatCanBeRead) {
    const TBytes Good = Image(4096, "-noI");
    constexpr uint32_t LargeSize = 1200000;
    const TLayout Layout = LayoutOf(Good, LargeSize);
    ASSERT_GE(Layout.FileInode, 0);
    const int64_t LargeBlocks = (LargeSize + 4095) / 4096;
    const TRead Whole = ReadAndDecide(Good);
    ASSERT_TRUE(Whole.Images.at(0).Damage.empty()) << AllDamage(Whole.Images[0]);
    const size_t DataBlocks = PartOf(Whole.Streams, TSquashfsPart::Data).size();
    const size_t Fragments = PartOf(Whole.Streams, TSquashfsPart::Fragment).size();
    const auto Put32 = [](TBytes& Bytes, int64_t At, uint32_t Value) {
        fixture::StoreLittle32(Bytes.data() + At, static_cast<int32_t>(Value));
    };
    const auto Put64 = [&](TBytes& Bytes, int64_t At, uint64_t Value) {
        Put32(Bytes, At, static_cast<uint32_t>(Value));
        Put32(Bytes, At + 4, static_cast<uint32_t>(Value >> 32));
    };
    const int64_t FragmentIndex = fixture::LoadLittle64(Good.data() + 80);

    struct TCase {
        const char* Name;
        std::function<void(TBytes&)> Damage;
        std::string Reason;  // in the image's damage
        int64_t Data;        // data blocks still found; -1: not told
        bool FragmentsFound;
    };
    const int64_t AllData = static_cast<int64_t>(DataBlocks);
    const std::vector<TCase> Cases = {
        {"cut short in the data", [](TBytes& B) { B.resize(B.size() / 3); }, "cut short: the file holds", -1, false},
        {"inode table pointer past the end", [&](TBytes& B) { Put64(B, 64, uint64_t{1} << 40); },
         "inode table: lies at 0x10000000000, past the end", 0, true},
        {"fragment table pointer past the end", [&](TBytes& B) { Put64(B, 80, B.size() + 100); },
         "fragment table: lies at", AllData, false},
        {"fragment index pointing at the superblock", [&](TBytes& B) { Put64(B, FragmentIndex, 0); },
         "fragment table: a metadata block of 29544 bytes at 0x0", AllData, false},
        {"image size beyond the file", [&](TBytes& B) { Put64(B, 40, B.size() * 2); }, "cut short", AllData, true},
        {"a block list claiming more blocks than the image holds",
         [&](TBytes& B) { Put32(B, Layout.FileInode + 28, 0xFFFFF000); }, "inode table: ", -1, true},
        {"a bogus block size word", [&](TBytes& B) { Put32(B, Layout.FileInode + 32, 0x00FFFFFF); },
         "the block list of inode", AllData - LargeBlocks, true},
        {"a block list that starts inside another file's blocks",
         [&](TBytes& B) {
             Put32(B, Layout.FileInode + 16,
                   static_cast<uint32_t>(fixture::LoadLittle32(B.data() + Layout.FileInode + 16) + 1));
         },
         "blocks overlap others", -1, true},
        {"a metadata header of no bytes",
         [&](TBytes& B) {
             B[static_cast<size_t>(Layout.InodeTable)] = 0;
             B[static_cast<size_t>(Layout.InodeTable) + 1] = 0x80;
         },
         "inode table: a metadata block of 0 bytes", 0, true},
        {"inodes counted beyond the table", [&](TBytes& B) { Put32(B, 4, 0xFFFFFFFF); }, "inode table: cut short",
         AllData, true},
        {"an id count no table holds",
         [&](TBytes& B) {
             B[26] = 0xFF;
             B[27] = 0xFF;
         },
         "id table: ", AllData, true},
        {"an unknown inode type", [&](TBytes& B) { B[static_cast<size_t>(Layout.FileInode)] = 77; },
         "is of no known type (77)", -1, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBytes Bad = Good;
        Case.Damage(Bad);
        const TRead Read = ReadAndDecide(Bad);
        ASSERT_EQ(Read.Images.size(), 1u);
        const std::string Damage = AllDamage(Read.Images[0]);
        EXPECT_NE(Damage.find(Case.Reason), std::string::npos) << Damage;
        const int64_t Data = static_cast<int64_t>(PartOf(Read.Streams, TSquashfsPart::Data).size());
        if (Case.Data >= 0) {
            EXPECT_EQ(Data, Case.Data);
        }
        EXPECT_EQ(PartOf(Read.Streams, TSquashfsPart::Fragment).size() == Fragments && Fragments > 0,
                  Case.FragmentsFound);
        // A block the reader lists is one the image has: none that does not
        // decode is passed to the encoder.
        for (const TFoundStream& Stream : Read.Streams)
            for (const TFoundChunk& Chunk : Stream.Chunks) EXPECT_NE(Chunk.Fate, TChunkFate::Pending);
    }
}

TEST_F(Squashfs, BytesThatOnlyLookLikeASuperblockAreNoImage) {
    const TBytes Good = Image(4096);
    struct TCase {
        const char* Name;
        size_t At;
        uint8_t Value;
    };
    const std::vector<TCase> Cases = {
        {"another major version", 28, 3},
        {"a block size that is no power of two", 13, 0x11},
        {"a block log that disagrees", 22, 11},
        {"no magic", 0, 'H'},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBytes Bad = Good;
        Bad[Case.At] = Case.Value;
        EXPECT_TRUE(ImagesIn(Bad).empty());
    }
    const TBytes Chance =
        Concat({fixture::Incompressible(300, 10), {'h', 's', 'q', 's'}, fixture::Incompressible(300, 11)});
    EXPECT_TRUE(ImagesIn(Chance).empty());
}

TEST_F(Squashfs, TheEncoderKeepsEveryBlockAddCounted) {
    const TBytes Input =
        Concat({fixture::Incompressible(1000, 12), Image(128 << 10), fixture::Incompressible(900, 13)});
    sandbox::TSandbox Box;
    const std::string Path = Box.Dir() + "/tree.sqfs";
    fixture::WriteFile(Path, Input);
    const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("squashfs images 1)"), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(": squashfs image at 0x3e8, 128 KiB blocks, lz4 -Xhc: data blocks "), std::string::npos)
        << Add.Err;
    EXPECT_NE(Add.Err.find("\n  inode table: 1 block, 1 kept\n"), std::string::npos) << Add.Err;
    const size_t KeptAt = Add.Err.find(" kept");
    ASSERT_NE(KeptAt, std::string::npos);
    size_t From = KeptAt;
    while (From > 0 && std::isdigit(static_cast<unsigned char>(Add.Err[From - 1]))) --From;
    const std::string Kept = Add.Err.substr(From, KeptAt - From);

    const sandbox::TRunResult Encoded = Box.Run({"e"}, fixture::Text(Input));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    const sandbox::TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
    EXPECT_NE(Stat.Out.find("\nrows                   " + Kept + "\n"), std::string::npos) << Stat.Out << Kept;
    const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
    EXPECT_TRUE(Decoded.Out == fixture::Text(Input));
}

// An image of another compressor has no block to keep, but its bytes are
// still the image's: a frame that mksquashfs stored in it as it is (-noD -noF) is
// no stream of the file, and the report tells of the image all the same.
TEST_F(Squashfs, AnImageOfAnotherCompressorHoldsItsBytesAndIsTold) {
    const TBytes File = Squash("gzip.sqfs", {"-comp", "gzip", "-noD", "-noF"});
    ASSERT_FALSE(HasFailure());
    const TRead Read = ReadAndDecide(File);
    EXPECT_TRUE(Read.Streams.empty());
    ASSERT_EQ(Read.Images.size(), 1u);
    EXPECT_NE(AllDamage(Read.Images[0]).find("compressed with gzip, not lz4: nothing to keep"), std::string::npos);
    // The frame is there to be found, had the image not held its bytes.
    const TBytes Packed = fixture::Frame(fixture::Compressible(100000, 7), {"", LZ4F_max64KB});
    EXPECT_NE(std::search(File.begin(), File.end(), Packed.begin(), Packed.end()), File.end());

    sandbox::TSandbox Box;
    fixture::WriteFile(Box.Dir() + "/gzip.sqfs", File);
    const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Box.Dir() + "/gzip.sqfs"});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find(": 0 streams (frames 0, legacy frames 0, sub-block runs 0), 0 chunks, 0 kept; 0 database "
                           "files\n"),
              std::string::npos)
        << Add.Err;
    EXPECT_NE(Add.Err.find(": squashfs image at 0x0, 128 KiB blocks\n"), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(": squashfs image at 0x0: compressed with gzip, not lz4: nothing to keep\n"),
              std::string::npos)
        << Add.Err;
}

}  // namespace
}  // namespace zeridez
