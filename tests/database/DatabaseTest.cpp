// The stream database: which files count, in which order, what is read from
// them and how bad files fail; and the fixture properties that every other
// test folder relies on (a fault there would hide faults elsewhere).
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <zlib.h>

#include "database/Database.h"
#include "common/Errors.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TBytes;
using fixture::TTempDirectory;
namespace fs = std::filesystem;

void CreateFile(const std::string& Root, const std::string& Relative, const TBytes& Bytes = TBytes(512)) {
    const fs::path Path = fs::path(Root) / Relative;
    fs::create_directories(Path.parent_path());
    fixture::WriteFile(Path.string(), Bytes);
}

// The record's fields by value: they are packed, and gtest's assertions bind
// references, which must not point at unaligned ints.
std::tuple<int32_t, int32_t, int32_t, int> Fields(const TStreamInfo& Record) {
    const int32_t StartOffset = Record.StartOffset, UnpackedSize = Record.UnpackedSize, PackedSize = Record.PackedSize;
    return {StartOffset, UnpackedSize, PackedSize, Record.ChunkType};
}

std::vector<std::string> Relative(const std::string& Root, const std::vector<std::string>& Paths) {
    std::vector<std::string> Out;
    for (const std::string& Path : Paths) {
        EXPECT_EQ(Path.rfind(Root + "/", 0), 0u) << Path;
        Out.push_back(Path.substr(Root.size() + 1));
    }
    return Out;
}

// ------------------------------------------------------------------ listing

struct TListingCase {
    const char* Name;
    std::vector<std::string> Created;   // in this order, to defeat creation order
    std::vector<std::string> Expected;  // database order
};

class ListingTest : public testing::TestWithParam<TListingCase> {};

TEST_P(ListingTest, KeepsMarkedPathsInSortedDepthFirstOrder) {
    TTempDirectory Root;
    for (const std::string& File : GetParam().Created) CreateFile(Root.Path(), File);
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path())), GetParam().Expected);
    // The same directory given with a trailing separator names the same files.
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path() + "/")), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Database, ListingTest,
                         testing::Values(TListingCase{"MarkAnywhereInNameExactCase",
                                                      {"a.bin", "A.ZLM", "b.Zlm", "a.zlm.old", "c.zlm", ".zlm"},
                                                      {".zlm", "a.zlm.old", "c.zlm"}},
                                         TListingCase{
                                             "MarkInDirectoryNameKeepsEveryFileBelow",
                                             {"plain/data.bin", "old.zlm/data.bin", "old.zlm/deeper/x", "x.zlmish/y"},
                                             {"old.zlm/data.bin", "old.zlm/deeper/x", "x.zlmish/y"}},
                                         TListingCase{"FilesBeforeSubdirectoriesInByteOrder",
                                                      {"b/1.zlm", "a/x/0.zlm", "zz.zlm", "a/3.zlm", "\xc3\xa9.zlm",
                                                       "B.zlm", "a/2.zlm", "a0.zlm", "c.zlm"},
                                                      {"B.zlm", "a0.zlm", "c.zlm", "zz.zlm", "\xc3\xa9.zlm", "a/2.zlm",
                                                       "a/3.zlm", "a/x/0.zlm", "b/1.zlm"}},
                                         TListingCase{"NothingMarked", {"a.bin", "sub/b.txt"}, {}},
                                         TListingCase{"EmptySubdirectoriesOnly", {}, {}}),
                         [](const testing::TestParamInfo<TListingCase>& Info) { return std::string(Info.param.Name); });

TEST(Database, MissingDirectoryIsEmpty) {
    TTempDirectory Root;
    EXPECT_TRUE(ListDatabaseFiles(Root.Path() + "/absent").empty());
    EXPECT_TRUE(LoadDatabase(Root.Path() + "/absent").empty());
    EXPECT_TRUE(LoadDatabase(Root.Path()).empty());
    EXPECT_TRUE(LoadDatabase("").empty());
}

TEST(Database, LinksToFilesCountButLinkedDirectoriesAreNotEntered) {
    TTempDirectory Root;
    TTempDirectory Elsewhere;
    CreateFile(Elsewhere.Path(), "target.bin");
    CreateFile(Elsewhere.Path(), "inside.zlm");
    CreateFile(Root.Path(), "sub/real.zlm");
    fs::create_symlink(Elsewhere.Path() + "/target.bin", Root.Path() + "/file.zlm");
    // A link back up the tree and one to a foreign tree: following either
    // would loop or import files that are not below the directory.
    fs::create_directory_symlink(Root.Path(), Root.Path() + "/sub/loop.zlm");
    fs::create_directory_symlink(Elsewhere.Path(), Root.Path() + "/away.zlm");
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path())),
              (std::vector<std::string>{"file.zlm", "sub/real.zlm"}));
    EXPECT_EQ(LoadDatabase(Root.Path()).size(), 2u);
}

// ------------------------------------------------------------------ reading

TEST(Database, RecordsAreDecodedAsLittleEndianAndTheTailIsIgnored) {
    TTempDirectory Root;
    TBytes File = fixture::Incompressible(512, 9);
    const uint8_t Records[3][13] = {{0x00, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x02},
                                    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF},
                                    {0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB, 0x10, 0x32, 0x54, 0xF6, 0x01}};
    for (const auto& Record : Records) File.insert(File.end(), Record, Record + 13);
    // A tail that would be a fourth record of type 1 if it were read.
    File.insert(File.end(), {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
    CreateFile(Root.Path(), "s.zlm", File);

    const TDatabase Database = LoadDatabase(Root.Path());
    ASSERT_EQ(Database.size(), 1u);
    const TScanData& Stream = Database[0];
    EXPECT_EQ(0, std::memcmp(Stream.Signature, File.data(), SignatureSize));
    ASSERT_EQ(Stream.Chunks.size(), 3u);
    const TStreamInfo Expected[3] = {
        {0, 2000, 600, 2},
        {-1, INT32_MIN, INT32_MAX, 255},
        {0x12345678, static_cast<int32_t>(0xABCDEF01u), static_cast<int32_t>(0xF6543210u), 1}};
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Fields(Stream.Chunks[I]), Fields(Expected[I])) << I;
    EXPECT_FALSE(Stream.Matched);
    EXPECT_FALSE(Stream.Finished);
    EXPECT_EQ(Stream.StreamStart, 0);
    EXPECT_EQ(Stream.ChunkIndex, 0);
}

struct TSizeCase {
    size_t FileSize;
    size_t Records;
};

class RecordCountTest : public testing::TestWithParam<TSizeCase> {};

// Files with no whole record stay in the database (indices follow the file
// list) with empty Chunks, which is how the scan knows to skip them.
TEST_P(RecordCountTest, WholeRecordsAfterTheSignature) {
    TTempDirectory Root;
    CreateFile(Root.Path(), "a.zlm", fixture::Incompressible(GetParam().FileSize, 1));
    CreateFile(Root.Path(), "b.zlm", fixture::Incompressible(512 + 13, 2));
    const TDatabase Database = LoadDatabase(Root.Path());
    ASSERT_EQ(Database.size(), 2u);
    EXPECT_EQ(Database[0].Chunks.size(), GetParam().Records);
    EXPECT_EQ(Database[1].Chunks.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Database, RecordCountTest,
                         testing::Values(TSizeCase{512, 0}, TSizeCase{524, 0}, TSizeCase{525, 1},
                                         TSizeCase{512 + 13 * 3 + 12, 3}, TSizeCase{512 + 13 * 4, 4}),
                         [](const testing::TestParamInfo<TSizeCase>& Info) {
                             return "Bytes" + std::to_string(Info.param.FileSize);
                         });

struct TFailureCase {
    const char* Name;
    // Makes the bad entry below Root and returns the message expected.
    std::string (*Make)(const std::string& Root);
};

class LoadFailureTest : public testing::TestWithParam<TFailureCase> {};

TEST_P(LoadFailureTest, RaisesTheStreamError) {
    TTempDirectory Root;
    // A good file before the bad one: the load must not stop at it quietly.
    CreateFile(Root.Path(), "0.zlm", fixture::Incompressible(600, 3));
    const std::string Message = GetParam().Make(Root.Path());
    try {
        LoadDatabase(Root.Path());
        FAIL() << "no error";
    } catch (const EZeridez& Error) {
        EXPECT_STREQ(Error.what(), Message.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Database, LoadFailureTest,
                         testing::Values(TFailureCase{"ShortSignature",
                                                      [](const std::string& Root) {
                                                          CreateFile(Root, "1.zlm", TBytes(511, 7));
                                                          return std::string("Stream read error");
                                                      }},
                                         TFailureCase{"EmptyFile",
                                                      [](const std::string& Root) {
                                                          CreateFile(Root, "1.zlm", TBytes());
                                                          return std::string("Stream read error");
                                                      }},
                                         // Fails to open even for root, unlike a file without permissions.
                                         TFailureCase{"DanglingLink",
                                                      [](const std::string& Root) {
                                                          fs::create_symlink(Root + "/nowhere", Root + "/x.zlm");
                                                          return "Unable to open file \"" + Root + "/x.zlm\"";
                                                      }},
                                         // Opening a FIFO for reading waits for a writer: it must be refused,
                                         // not waited on.
                                         TFailureCase{"Fifo",
                                                      [](const std::string& Root) {
                                                          const std::string Path = Root + "/sub.zlm/pipe";
                                                          fs::create_directories(Root + "/sub.zlm");
                                                          EXPECT_EQ(::mkfifo(Path.c_str(), 0600), 0);
                                                          return "Unable to open file \"" + Path + "\"";
                                                      }},
                                         TFailureCase{"Device",
                                                      [](const std::string& Root) {
                                                          fs::create_symlink("/dev/zero", Root + "/zero.zlm");
                                                          return "Unable to open file \"" + Root + "/zero.zlm\"";
                                                      }}),
                         [](const testing::TestParamInfo<TFailureCase>& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------------------ fixture

// Decodes a sub-block chunk with liblz4 itself, as an independent check of
// the fixture (the program's decoder is tested against the fixture, so the
// fixture must not be checked by it).  The headers are summed first and the
// plain bytes reserved once: the linked decode refers back by address.
TBytes DecodeSubBlocksWithLibrary(const TBytes& Chunk, std::vector<int32_t>& PlainLengths) {
    auto Field = [&](size_t At) {
        int32_t Value = 0;
        std::memcpy(&Value, Chunk.data() + At, 4);  // the test host is little-endian
        return Value;
    };
    size_t PlainTotal = 0;
    for (size_t Walked = 0; Walked < Chunk.size();) {
        if (Chunk.size() - Walked < 8 || Field(Walked) < 8 ||
            static_cast<size_t>(Field(Walked)) > Chunk.size() - Walked || Field(Walked + 4) < 0) {
            ADD_FAILURE() << "malformed sub-block header at " << Walked;
            return {};
        }
        PlainLengths.push_back(Field(Walked + 4));
        PlainTotal += static_cast<size_t>(Field(Walked + 4));
        Walked += static_cast<size_t>(Field(Walked));
    }
    std::unique_ptr<LZ4_streamDecode_t, int (*)(LZ4_streamDecode_t*)> State(LZ4_createStreamDecode(),
                                                                            LZ4_freeStreamDecode);
    TBytes Plain(PlainTotal);
    size_t At = 0;
    for (size_t Walked = 0; Walked < Chunk.size(); Walked += static_cast<size_t>(Field(Walked))) {
        const int32_t PlainLength = Field(Walked + 4);
        EXPECT_EQ(
            LZ4_decompress_safe_continue(State.get(), reinterpret_cast<const char*>(Chunk.data() + Walked + 8),
                                         reinterpret_cast<char*>(Plain.data() + At), Field(Walked) - 8, PlainLength),
            PlainLength);
        At += static_cast<size_t>(PlainLength);
    }
    return Plain;
}

struct TSubBlockCase {
    const char* Name;
    TBytes Plain;
    std::vector<int32_t> PlainLengths;
};

class SubBlockFixtureTest : public testing::TestWithParam<TSubBlockCase> {};

TEST_P(SubBlockFixtureTest, DecodesBackWithTheLibrary) {
    const TBytes Chunk = fixture::SubBlockChunk(GetParam().Plain);
    std::vector<int32_t> PlainLengths;
    EXPECT_EQ(DecodeSubBlocksWithLibrary(Chunk, PlainLengths), GetParam().Plain);
    EXPECT_EQ(PlainLengths, GetParam().PlainLengths);
}

INSTANTIATE_TEST_SUITE_P(
    Database, SubBlockFixtureTest,
    testing::Values(TSubBlockCase{"OneByte", fixture::Compressible(1, 1), {1}},
                    TSubBlockCase{"OneFullBlock", fixture::Compressible(0x30000, 2), {0x30000}},
                    TSubBlockCase{"OneByteOver", fixture::Compressible(0x30001, 3), {0x30000, 1}},
                    TSubBlockCase{"Tiled", fixture::Tiled(2 * 0x30000 + 100, 8), {0x30000, 0x30000, 100}},
                    TSubBlockCase{"Incompressible", fixture::Incompressible(0x30000 + 77, 4), {0x30000, 77}},
                    // Repeats across block boundaries make later blocks refer
                    // back into earlier ones.
                    TSubBlockCase{
                        "LinkedBlocks", fixture::Compressible(3 * 0x30000 + 5, 5), {0x30000, 0x30000, 0x30000, 5}}),
    [](const testing::TestParamInfo<TSubBlockCase>& Info) { return std::string(Info.param.Name); });

TEST(Database, SubBlockCrcLeavesHeadersOut) {
    const TBytes Plain = fixture::Compressible(5000, 6);
    const TBytes Chunk = fixture::SubBlockChunk(Plain);
    // A single sub-block on a fresh state is the level-12 block itself.
    const TBytes Packed(Chunk.begin() + 8, Chunk.end());
    EXPECT_EQ(Packed, fixture::PlainBlock(Plain, 12));
    EXPECT_EQ(fixture::ChunkCrcOf(Chunk, 1), fixture::ChunkCrcOf(Packed, 2));
    EXPECT_EQ(fixture::ChunkCrcOf(Packed, 2),
              static_cast<uint32_t>(crc32(0, Packed.data(), static_cast<uInt>(Packed.size()))));
}

TEST(Database, PlainBlocksOfOtherLevelsDiffer) {
    // Tests of rejected chunks rely on other levels giving other bytes.
    const TBytes Plain = fixture::Compressible(20000, 7);
    const TBytes Kept = fixture::PlainBlock(Plain, 12);
    EXPECT_LT(Kept.size() * 2, Plain.size());
    for (int Level : {1, 3, 9}) {
        SCOPED_TRACE(Level);
        const TBytes Other = fixture::PlainBlock(Plain, Level);
        EXPECT_NE(Other, Kept);
        TBytes Back(Plain.size());
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Other.data()), reinterpret_cast<char*>(Back.data()),
                                      static_cast<int>(Other.size()), static_cast<int>(Back.size())),
                  static_cast<int>(Plain.size()));
        EXPECT_EQ(Back, Plain);
    }
}

TEST(Database, EmptyPlainBlockIsTheOneByteBlock) {
    const TBytes Empty = fixture::PlainBlock({}, 12);
    ASSERT_EQ(Empty.size(), 1u);
    char Back = 0;
    EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Empty.data()), &Back, 1, 0), 0);
}

TEST(Database, TunedPlainHasExactSizes) {
    for (const auto& [PlainSize, PackedSize] : {std::pair{2000, 600}, std::pair{70000, 1000}, std::pair{300, 290}}) {
        SCOPED_TRACE(PackedSize);
        const TBytes Plain = fixture::TunedPlain(PlainSize, PackedSize, 1);
        EXPECT_EQ(Plain.size(), static_cast<size_t>(PlainSize));
        EXPECT_EQ(fixture::PlainBlock(Plain).size(), static_cast<size_t>(PackedSize));
    }
}

// The records of a built stream point at its chunk bytes, and its database
// file reads back to the same signature and records.
TEST(Database, BuiltStreamsReadBackThroughTheLoader) {
    fixture::TStreamBuilder First(1);
    First.AddPlainChunk(fixture::Compressible(3000, 1))
        .AddRaw(fixture::Incompressible(17, 2))
        .AddSubBlockChunk(fixture::Compressible(0x30000 + 9, 3))
        .AddChunk(3, fixture::PlainBlock(fixture::Compressible(900, 4)), 900)
        .AddRecord({-5, INT32_MAX, -1, 0});
    fixture::TStreamBuilder Second(2, 40);  // the signature runs into the chunk
    Second.AddPlainChunk(fixture::Compressible(2000, 5), 9);
    fixture::TStreamBuilder Short(3, 100);  // shorter than a signature

    const std::vector<const fixture::TStreamBuilder*> Streams{&First, &Second, &Short};
    for (const fixture::TStreamBuilder* Stream : Streams) {
        for (size_t I = 0; I < Stream->Records().size(); ++I) {
            const TStreamInfo& Record = Stream->Records()[I];
            const int32_t UnpackedSize = Record.UnpackedSize;
            if (Stream->Plain(I).empty()) continue;
            SCOPED_TRACE(I);
            const TBytes Packed(Stream->Bytes().begin() + Record.StartOffset,
                                Stream->Bytes().begin() + Record.StartOffset + Record.PackedSize);
            std::vector<int32_t> Lengths;
            const TBytes Plain = Record.ChunkType == 1 ? DecodeSubBlocksWithLibrary(Packed, Lengths) : [&] {
                TBytes Out(static_cast<size_t>(UnpackedSize));
                EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Packed.data()),
                                              reinterpret_cast<char*>(Out.data()), Record.PackedSize, UnpackedSize),
                          UnpackedSize);
                return Out;
            }();
            EXPECT_EQ(Plain, Stream->Plain(I));
            EXPECT_EQ(static_cast<size_t>(UnpackedSize), Plain.size());
        }
    }
    EXPECT_NE(First.Signature(), Second.Signature());
    EXPECT_EQ(Short.Signature().size(), static_cast<size_t>(SignatureSize));

    TTempDirectory Root;
    fixture::WriteDatabase(Root.Path(), {First, Second, Short});
    const TDatabase Database = LoadDatabase(Root.Path());
    ASSERT_EQ(Database.size(), Streams.size());
    for (size_t S = 0; S < Streams.size(); ++S) {
        SCOPED_TRACE(S);
        const TBytes Signature = Streams[S]->Signature();
        EXPECT_EQ(0, std::memcmp(Database[S].Signature, Signature.data(), SignatureSize));
        if (Streams[S]->Size() >= SignatureSize) {
            EXPECT_TRUE(std::equal(Signature.begin(), Signature.end(), Streams[S]->Bytes().begin()));
        }
        ASSERT_EQ(Database[S].Chunks.size(), Streams[S]->Records().size());
        for (size_t I = 0; I < Database[S].Chunks.size(); ++I)
            EXPECT_EQ(Fields(Database[S].Chunks[I]), Fields(Streams[S]->Records()[I])) << I;
    }
}

}  // namespace
}  // namespace zeridez
