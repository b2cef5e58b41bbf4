// The EROFS reader on images that mkfs.erofs makes in the test from a small
// generated tree, at -zlz4, -zlz4hc and -zlz4hc,12, bare and embedded at an
// odd offset in a larger file, and on damaged copies of them.  Every cluster
// found is checked against the tree itself: it decodes to a run of one file's
// bytes, and the clusters of a file cover its compressible part, so a cluster
// missed, an index read one entry off or a block misplaced shows.
#include <gtest/gtest.h>

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Setting.h"
#include "formats/ErofsReader.h"
#include "formats/PositionWalk.h"
#include "formats/ReaderHarness.h"
#include "support/Fixture.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

using fixture::Concat;
using fixture::TBytes;
using formats_test::TTreeFile;

// Text below one block, of a few clusters and of many, random bytes (stored
// blocks), an empty file and a file of zeros (clusters of the highest ratio).
std::vector<TTreeFile> TreeFiles() {
    return {
        {"small.txt", fixture::Compressible(3000, 1)},
        {"medium.txt", fixture::Compressible(70000, 2)},
        {"sub/large.txt", fixture::Compressible(600000, 3)},
        {"sub/random.bin", fixture::Incompressible(40000, 4)},
        {"empty", {}},
        {"sub/deeper/zeros", fixture::Repeated(300000, 0)},
    };
}

// A level of mkfs.erofs and the fixed-output setting of its clusters.
struct TLevel {
    const char* Option;
    ESettingMode Mode;
    int Level;
};
constexpr TLevel Levels[] = {
    {"lz4", ESettingMode::FixedOutputFast, 1},
    {"lz4hc", ESettingMode::FixedOutputHC, 9},
    {"lz4hc,12", ESettingMode::FixedOutputHC, 12},
};

class Erofs : public formats_test::TToolImageTest {
protected:
    Erofs() : TToolImageTest("mkfs.erofs", TreeFiles()) {}

    TBytes Image(const std::string& Level) const {
        const std::string Path = ImagePath("image.erofs");
        return ToolImage({"-z" + Level, Path, Tree()}, Path);
    }
};

// The one reader's images and streams in File, the streams decided.
struct TRead {
    std::vector<TErofsImage> Images;
    std::vector<TFoundStream> Streams;
};

TRead ReadOnly(const TBytes& File) {
    TErofsReader Reader(File.data(), static_cast<int64_t>(File.size()));
    TRead Read;
    Read.Streams = WalkPositions(static_cast<int64_t>(File.size()), {&Reader});
    Read.Images = Reader.Images();
    return Read;
}

TRead ReadAndDecide(const TBytes& File) {
    TRead Read = ReadOnly(File);
    dbtool::DecideChunks(File.data(), Read.Streams, 4);
    return Read;
}

std::string AllDamage(const TErofsImage& Image) {
    std::string Text;
    for (const std::string& Line : Image.Damage) Text += Line + "\n";
    return Text;
}

// The plain bytes of a cluster.
TBytes PlainOf(const TBytes& File, const TFoundChunk& Chunk) {
    return fixture::DecodedBlock(File, Chunk.Offset, Chunk.PackedSize, Chunk.PlainLimit);
}

// Each cluster decodes to a run of one file's bytes; a file's clusters cover
// it but for the stored blocks of its tail and of random bytes.
void ExpectClustersAreTheTree(const TBytes& File, const TFoundStream& Stream) {
    int64_t Plain = 0;
    for (const TFoundChunk& Chunk : Stream.Chunks) {
        SCOPED_TRACE(Chunk.Offset);
        EXPECT_LE(Chunk.PackedSize, FixedOutputTarget);
        EXPECT_EQ((Chunk.Offset + Chunk.PackedSize - Stream.Start + 1024) % FixedOutputTarget, 0);
        const TBytes Bytes = PlainOf(File, Chunk);
        ASSERT_FALSE(Bytes.empty());
        bool Found = false;
        for (const TTreeFile& Each : TreeFiles())
            Found = Found ||
                    std::search(Each.Bytes.begin(), Each.Bytes.end(), Bytes.begin(), Bytes.end()) != Each.Bytes.end();
        EXPECT_TRUE(Found);
        Plain += static_cast<int64_t>(Bytes.size());
    }
    // The compressible files less at most a block of tail each.
    int64_t Compressible = 0;
    for (const TTreeFile& Each : TreeFiles())
        if (Each.Name != "sub/random.bin") Compressible += static_cast<int64_t>(Each.Bytes.size());
    EXPECT_LE(Plain, Compressible);
    EXPECT_GE(Plain, Compressible - 4 * FixedOutputTarget);
}

TEST_F(Erofs, EveryClusterOfEveryLevelIsFoundAndTheRebuildableAreKept) {
    for (const TLevel& Level : Levels) {
        SCOPED_TRACE(Level.Option);
        const TBytes Bytes = Image(Level.Option);
        const TRead Read = ReadAndDecide(Bytes);
        ASSERT_EQ(Read.Images.size(), 1u);
        ASSERT_EQ(Read.Streams.size(), 1u);
        const TErofsImage& Image = Read.Images[0];
        EXPECT_TRUE(Image.Damage.empty()) << AllDamage(Image);
        EXPECT_TRUE(Image.ZeroPadding);
        EXPECT_EQ(Image.Files, 6);
        const TFoundStream& Stream = Read.Streams[0];
        EXPECT_EQ(Stream.Start, 1024);
        EXPECT_EQ(Stream.End, static_cast<int64_t>(Bytes.size()));
        ExpectClustersAreTheTree(Bytes, Stream);
        EXPECT_EQ(formats_test::CountFate(Stream, TChunkFate::Undecodable), 0u);
        // Clusters are kept with whichever setting rebuilds them first: the
        // image's own fixed-output level, or another setting that makes the
        // same bytes (a plain HC 12 block where the library's fixed output
        // at 12 parses alike, HC 9 for runs every level packs alike).  At the
        // HC levels nearly all rebuild from their own bytes; at -zlz4 the
        // producer's hash table follows the length it was handed, so only
        // some do.
        // A cluster kept reading ahead is rebuilt with the first bytes of the
        // next one after its own.
        size_t Own = 0;
        for (size_t I = 0; I < Stream.Chunks.size(); ++I) {
            const TFoundChunk& Chunk = Stream.Chunks[I];
            if (Chunk.Fate != TChunkFate::Kept) continue;
            const std::optional<TSetting> Setting = ParseSettingType(Chunk.Type);
            ASSERT_TRUE(Setting.has_value());
            TMemoryStream Buffer;
            TBytes Plain = PlainOf(Bytes, Chunk);
            ASSERT_EQ(static_cast<int32_t>(Plain.size()), Chunk.UnpackedSize);
            if (Setting->ReadsAhead()) {
                ASSERT_LT(I + 1, Stream.Chunks.size());
                const TBytes After = PlainOf(Bytes, Stream.Chunks[I + 1]);
                Plain.insert(Plain.end(), After.begin(),
                             After.begin() + std::min<std::ptrdiff_t>(FixedOutputAhead, std::ssize(After)));
            }
            const int32_t Made = CompressChunk(*Setting, Plain.data(), static_cast<int32_t>(Plain.size()), {}, Buffer);
            ASSERT_EQ(Made, Chunk.PackedSize);
            EXPECT_EQ(std::memcmp(Buffer.Memory(), Bytes.data() + Chunk.Offset, static_cast<size_t>(Made)), 0);
            Own += Setting->Mode == Level.Mode && Setting->Parameter == Level.Level;
        }
        EXPECT_GT(formats_test::CountFate(Stream, TChunkFate::Kept), 0u);
        if (Level.Mode == ESettingMode::FixedOutputHC) {
            EXPECT_GE(formats_test::CountFate(Stream, TChunkFate::Kept) * 10, Stream.Chunks.size() * 9);
            if (Level.Level == 9) {
                EXPECT_GT(Own, 0u);
            }
        }
    }
}

TEST_F(Erofs, AnImageAtAnOddOffsetInALargerFileIsFoundWhole) {
    const TBytes Bare = Image("lz4hc");
    const TRead Alone = ReadAndDecide(Bare);
    ASSERT_EQ(Alone.Streams.size(), 1u);
    constexpr int64_t Before = 12345;
    const TBytes File = Concat({fixture::Incompressible(Before, 20), Bare, fixture::Incompressible(777, 21)});
    const TRead Inside = ReadAndDecide(File);
    ASSERT_EQ(Inside.Images.size(), 1u);
    ASSERT_EQ(Inside.Streams.size(), 1u);
    EXPECT_EQ(Inside.Images[0].Start, Before);
    EXPECT_EQ(Inside.Images[0].End, Before + static_cast<int64_t>(Bare.size()));
    const std::vector<TFoundChunk>& Chunks = Inside.Streams[0].Chunks;
    ASSERT_EQ(Chunks.size(), Alone.Streams[0].Chunks.size());
    for (size_t I = 0; I < Chunks.size(); ++I) {
        EXPECT_EQ(Chunks[I].Offset, Alone.Streams[0].Chunks[I].Offset + Before);
        EXPECT_EQ(Chunks[I].Fate, Alone.Streams[0].Chunks[I].Fate);
    }
}

// add counts the clusters it keeps, the encoder keeps exactly those, and the
// decoder gives the file back, image bare and embedded, at every level.
TEST_F(Erofs, KeptClustersRoundTripThroughAddEncodeAndDecode) {
    for (const TLevel& Level : Levels)
        for (const int64_t Before : {int64_t{0}, int64_t{4097}}) {
            SCOPED_TRACE(std::string(Level.Option) + " at " + std::to_string(Before));
            const TBytes Input =
                Concat({fixture::Incompressible(Before, 30), Image(Level.Option), fixture::Incompressible(901, 31)});
            const TRead Read = ReadAndDecide(Input);
            ASSERT_EQ(Read.Streams.size(), 1u);
            const size_t Kept = formats_test::CountFate(Read.Streams[0], TChunkFate::Kept);
            sandbox::TSandbox Box;
            const std::string Path = Box.Dir() + "/image.bin";
            fixture::WriteFile(Path, Input);
            const sandbox::TRunResult Add = Box.RunDb({"add", Path});
            ASSERT_EQ(Add.Status, 0) << Add.Err;
            EXPECT_NE(Add.Err.find("erofs images 1)"), std::string::npos) << Add.Err;
            EXPECT_NE(Add.Err.find(" kept ("), std::string::npos) << Add.Err;
            const sandbox::TRunResult Encoded = Box.Run({"e"}, fixture::Text(Input));
            ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
            const sandbox::TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
            EXPECT_NE(Stat.Out.find("\nrows                   " + std::to_string(Kept) + "\n"), std::string::npos)
                << Stat.Out << Kept;
            if (std::string(Level.Option) == "lz4hc") {
                EXPECT_NE(Stat.Out.find("HC 9, 4 KiB fixed output"), std::string::npos) << Stat.Out;
            }
            const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
            ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
            EXPECT_TRUE(Decoded.Out == fixture::Text(Input));
        }
}

uint32_t Load32(const TBytes& Bytes, int64_t At) {
    return static_cast<uint32_t>(fixture::LoadLittle32(Bytes.data() + At));
}

void Put32(TBytes& Bytes, int64_t At, uint32_t Value) {
    fixture::StoreLittle32(Bytes.data() + At, static_cast<int32_t>(Value));
}

void Put16(TBytes& Bytes, int64_t At, uint16_t Value) {
    Bytes[static_cast<size_t>(At)] = static_cast<uint8_t>(Value);
    Bytes[static_cast<size_t>(At + 1)] = static_cast<uint8_t>(Value >> 8);
}

TEST_F(Erofs, ADamagedImageSaysWhyAndStaysInsideIt) {
    const TBytes Good = Image("lz4hc");
    const TRead Whole = ReadAndDecide(Good);
    ASSERT_EQ(Whole.Streams.size(), 1u);
    const size_t AllClusters = Whole.Streams[0].Chunks.size();
    const int64_t Meta = int64_t{Load32(Good, 1024 + 40)} * FixedOutputTarget;
    const int64_t Root = Meta + int64_t{Good[1024 + 14] | (Good[1024 + 15] << 8)} * 32;
    struct TCase {
        const char* Name;
        std::function<void(TBytes&)> Damage;
        std::string Reason;  // in the image's damage; empty: the image is no image
        bool SomeClusters;
    };
    const std::vector<TCase> Cases = {
        {"cut short", [](TBytes& B) { B.resize(B.size() / 2); }, "cut short: the file holds", true},
        {"root inode past the end", [](TBytes& B) { Put16(B, 1024 + 14, 0xFFFF); }, "past the end of the image", false},
        {"root directory larger than the image", [&](TBytes& B) { Put32(B, Root + 8, 0x7FFFFFFF); },
         "a directory larger than the image", false},
        {"root directory's block past the end",
         [&](TBytes& B) {
             B[static_cast<size_t>(Root)] = 0;  // a compact inode of plain layout
             Put32(B, Root + 16, 0x00FFFFFF);
         },
         "directory block past the end of the image", false},
        {"a root directory of another layout", [&](TBytes& B) { B[static_cast<size_t>(Root)] = 3 << 1; },
         "a directory of layout 3", false},
        {"blocks of another size", [](TBytes& B) { B[1024 + 12] = 10; }, "blocks of 1024 bytes, not read", false},
        {"no zero padding", [](TBytes& B) { B[1024 + 80] &= 0xFE; }, "no zero padding", false},
        {"no blocks", [](TBytes& B) { Put32(B, 1024 + 36, 0); }, "", false},
        {"metadata past the image's blocks", [](TBytes& B) { Put32(B, 1024 + 40, 0x7FFFFFFF); }, "", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBytes Bad = Good;
        Case.Damage(Bad);
        const TRead Read = ReadAndDecide(Bad);
        if (Case.Reason.empty()) {
            EXPECT_TRUE(Read.Images.empty());
            continue;
        }
        ASSERT_EQ(Read.Images.size(), 1u);
        EXPECT_NE(AllDamage(Read.Images[0]).find(Case.Reason), std::string::npos) << AllDamage(Read.Images[0]);
        const size_t Clusters = Read.Streams.empty() ? 0 : Read.Streams[0].Chunks.size();
        EXPECT_LE(Clusters, AllClusters);
        EXPECT_EQ(Clusters > 0, Case.SomeClusters) << Clusters;
    }
}

// Bytes flipped anywhere in the metadata: the reader ends, and what it lists
// lies in the image, a cluster to a block.
TEST_F(Erofs, FlippedMetadataBytesNeverLeadOutsideTheImage) {
    const TBytes Good = Image("lz4");
    const int64_t Meta = int64_t{Load32(Good, 1024 + 40)} * FixedOutputTarget;
    std::mt19937 Random(7);
    for (int Round = 0; Round < 200; ++Round) {
        TBytes Bad = Good;
        const int64_t Span = std::min<int64_t>(static_cast<int64_t>(Good.size()) - Meta, 2 * FixedOutputTarget);
        for (int Flip = 0; Flip < 4; ++Flip)
            Bad[static_cast<size_t>(Meta + static_cast<int64_t>(Random() % static_cast<uint32_t>(Span)))] ^=
                static_cast<uint8_t>(1 + Random() % 255);
        const TRead Read = ReadOnly(Bad);
        for (const TFoundStream& Stream : Read.Streams)
            for (const TFoundChunk& Chunk : Stream.Chunks) {
                ASSERT_GE(Chunk.Offset, Stream.Start);
                ASSERT_LE(Chunk.Offset + Chunk.PackedSize, Stream.End);
                ASSERT_LE(Chunk.PackedSize, FixedOutputTarget);
            }
    }
}

TEST_F(Erofs, BytesThatOnlyLookLikeASuperblockAreNoImage) {
    TBytes Chance = fixture::Incompressible(3000, 40);
    Put32(Chance, 1024, 0xE0F5E1E2);
    EXPECT_TRUE(ReadAndDecide(Chance).Images.empty());
    // The magic too near the end for a superblock.
    TBytes Short = fixture::Incompressible(1100, 41);
    Put32(Short, 1024, 0xE0F5E1E2);
    EXPECT_TRUE(ReadAndDecide(Short).Images.empty());
}

}  // namespace
}  // namespace zeridez
