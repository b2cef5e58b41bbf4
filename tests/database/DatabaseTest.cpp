// The stream database: which files count, in which order, what is read from
// them and how bad files fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "database/Database.h"
#include "common/Errors.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Fields;
using fixture::TBytes;
using fixture::TTempDirectory;
namespace fs = std::filesystem;

// Builds small directory trees under a temporary root, then checks which paths ListDatabaseFiles
// returns and what LoadDatabase makes of their bytes. The listing tests compare paths relative to
// the root; the reading tests compare signatures, records, kinds and flags with hand-written
// values; the failure tests compare the text of the error raised. Files made without explicit
// bytes hold 512 zeros, just enough for a .zlm signature without records, so they load without an
// error. Each test has its own root, so no files pass from one to another.
void CreateFile(const std::string& Root, const std::string& Relative, const TBytes& Bytes = TBytes(512)) {
    const fs::path Path = fs::path(Root) / Relative;
    fs::create_directories(Path.parent_path());
    fixture::WriteFile(Path.string(), Bytes);
}

// Strips the root and one separator from each path, so that expected lists can be written without
// the temporary directory's name. The order is kept, since it is part of what the callers compare.
std::vector<std::string> Relative(const std::string& Root, const std::vector<std::string>& Paths) {
    std::vector<std::string> Out;
    for (const std::string& Path : Paths) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A doubled separator passes it but leaves a leading slash in the result, which then
        // differs from the expected name.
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
    // Parent directories are made as needed, so a case lists files only and its directories follow
    // from their paths.
    for (const std::string& File : GetParam().Created) CreateFile(Root.Path(), File);
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path())), GetParam().Expected);
    // The same directory given with a trailing separator names the same files.
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path() + "/")), GetParam().Expected);
}

// Order is by byte value, files of a directory first, then its subdirectories. In
// FilesBeforeSubdirectoriesInByteOrder, B (0x42) comes before a0 (0x61), and the name starting
// with 0xC3 comes after zz, so bytes compare as unsigned. Only then comes directory a with 2, 3
// and its own subdirectory x, and last b. The two marks differ in reach: .zlm counts anywhere in
// the path, while .zlx counts only at the end of the file's name, so f.zlx/inner, b.zlx.old and
// d.zlxx are left out.
INSTANTIATE_TEST_SUITE_P(
    Database, ListingTest,
    testing::Values(
        TListingCase{"MarkAnywhereInNameExactCase",
                     {"a.bin", "A.ZLM", "b.Zlm", "a.zlm.old", "c.zlm", ".zlm"},
                     {".zlm", "a.zlm.old", "c.zlm"}},
        TListingCase{"MarkInDirectoryNameKeepsEveryFileBelow",
                     {"plain/data.bin", "old.zlm/data.bin", "old.zlm/deeper/x", "x.zlmish/y"},
                     {"old.zlm/data.bin", "old.zlm/deeper/x", "x.zlmish/y"}},
        TListingCase{
            "FilesBeforeSubdirectoriesInByteOrder",
            {"b/1.zlm", "a/x/0.zlm", "zz.zlm", "a/3.zlm", "\xc3\xa9.zlm", "B.zlm", "a/2.zlm", "a0.zlm", "c.zlm"},
            {"B.zlm", "a0.zlm", "c.zlm", "zz.zlm", "\xc3\xa9.zlm", "a/2.zlm", "a/3.zlm", "a/x/0.zlm", "b/1.zlm"}},
        // A path with ".zlm" anywhere is a .zlm file, whatever its end.
        TListingCase{"ZlxByTheEndOfTheNameExactCase",
                     {"a.zlx", "b.zlx.old", "c.ZLX", "d.zlxx", "e.zlm.zlx", ".zlx", "f.zlx/inner", "g.zlx/h.zlx"},
                     {".zlx", "a.zlx", "e.zlm.zlx", "g.zlx/h.zlx"}},
        TListingCase{"BothKindsInOneOrder",
                     {"b.zlx", "c.zlm", "a.zlm", "sub/1.zlm", "sub/0.zlx", "d.zlx"},
                     {"a.zlm", "b.zlx", "c.zlm", "d.zlx", "sub/0.zlx", "sub/1.zlm"}},
        TListingCase{"NothingMarked", {"a.bin", "sub/b.txt"}, {}}, TListingCase{"EmptySubdirectoriesOnly", {}, {}}),
    [](const testing::TestParamInfo<TListingCase>& Info) { return std::string(Info.param.Name); });

TEST(Database, MissingDirectoryIsEmpty) {
    TTempDirectory Root;
    // A directory that does not exist gives the same empty result as one without files; neither
    // raises an error.
    EXPECT_TRUE(ListDatabaseFiles(Root.Path() + "/absent").empty());
    EXPECT_TRUE(LoadDatabase(Root.Path() + "/absent").empty());
    EXPECT_TRUE(LoadDatabase(Root.Path()).empty());
    EXPECT_TRUE(LoadDatabase("").empty());
}

TEST(Database, LinksToFilesCountButLinkedDirectoriesAreNotEntered) {
    TTempDirectory Root;
    TTempDirectory Elsewhere;
    // The target carries no mark, so file.zlm can be listed only for the name of the link itself.
    CreateFile(Elsewhere.Path(), "target.bin");
    // Following away.zlm would add this file to the list as away.zlm/inside.zlm.
    CreateFile(Elsewhere.Path(), "inside.zlm");
    CreateFile(Root.Path(), "sub/real.zlm");
    fs::create_symlink(Elsewhere.Path() + "/target.bin", Root.Path() + "/file.zlm");
    // A link back up the tree and one to a foreign tree: following either
    // would loop or import files that are not below the directory.
    fs::create_directory_symlink(Root.Path(), Root.Path() + "/sub/loop.zlm");
    // Both directory links have marked names, so it is their being links to directories, not a
    // missing mark, that keeps them out.
    fs::create_directory_symlink(Elsewhere.Path(), Root.Path() + "/away.zlm");
    EXPECT_EQ(Relative(Root.Path(), ListDatabaseFiles(Root.Path())),
              (std::vector<std::string>{"file.zlm", "sub/real.zlm"}));
    // Loading agrees with the listing: the linked directories are passed over without an error,
    // and the linked file is read through its link.
    EXPECT_EQ(LoadDatabase(Root.Path()).size(), 2u);
}

// ------------------------------------------------------------------ reading

TEST(Database, RecordsAreDecodedAsLittleEndianAndTheTailIsIgnored) {
    TTempDirectory Root;
    TBytes File = fixture::Incompressible(512, 9);
    // A record takes 13 bytes: three 32-bit integers, low byte first, then one byte for the type.
    // In the first row D0 07 00 00 is 0x07D0, or 2000, and 58 02 00 00 is 0x0258, or 600.
    const uint8_t Records[3][13] = {{0x00, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x02},
                                    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF},
                                    {0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB, 0x10, 0x32, 0x54, 0xF6, 0x01}};
    for (const auto& Record : Records) File.insert(File.end(), Record, Record + 13);
    // A tail that would be a fourth record of type 1 if it were read.
    File.insert(File.end(), {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
    CreateFile(Root.Path(), "s.zlm", File);

    const TDatabase Database = LoadDatabase(Root.Path());
    // An assertion that ends the test, because the next line takes element 0.
    ASSERT_EQ(Database.size(), 1u);
    const TDatabaseStream& Stream = Database[0];
    EXPECT_EQ(0, std::memcmp(Stream.Signature, File.data(), SignatureSize));
    ASSERT_EQ(Stream.Chunks.size(), 3u);
    // The second record holds the extremes: four FF bytes read as -1, 00 00 00 80 as the smallest
    // integer and FF FF FF 7F as the largest. The third has values above the signed range, written
    // as unsigned and cast so that the bit pattern is plain to see.
    const TChunkRecord Expected[3] = {
        {0, 2000, 600, 2},
        {-1, INT32_MIN, INT32_MAX, 255},
        {0x12345678, static_cast<int32_t>(0xABCDEF01u), static_cast<int32_t>(0xF6543210u), 1}};
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Fields(Stream.Chunks[I]), Fields(Expected[I])) << I;
}

struct TSizeCase {
    // The whole file in bytes, signature included. It must be at least 512 here, since a shorter
    // .zlm file makes the load fail.
    size_t FileSize;
    // The bytes after the signature divided by 13, rounded down: 524 leaves 12 and gives 0, 525
    // leaves 13 and gives 1, and 563 leaves 51 and gives 3.
    size_t Records;
};

class RecordCountTest : public testing::TestWithParam<TSizeCase> {};

// Files with no whole record stay in the database (indices follow the file
// list) with empty Chunks, which is how the scan knows to skip them.
TEST_P(RecordCountTest, WholeRecordsAfterTheSignature) {
    TTempDirectory Root;
    CreateFile(Root.Path(), "a.zlm", fixture::Incompressible(GetParam().FileSize, 1));
    // A second file with one record shows that a first file without records keeps its index and
    // does not disturb the reading of the next.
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
                             // Test names within a suite must be unique, so no two cases may share
                             // a file size.
                             return "Bytes" + std::to_string(Info.param.FileSize);
                         });

// ------------------------------------------------------------ both kinds

TBytes Zlx(const TBytes& Header, const TBytes& Signature, const TBytes& Rest = {}) {
    // Joins the parts in file order: header, signature, then records and tail. With Rest left out
    // it also serves to build a plain run of bytes, as the expected signature in
    // ZlxBytesInAZlmFile.
    return fixture::Concat({Header, Signature, Rest});
}

const TBytes ZlxV1 = {'Z', 'L', 'X', 1, 0, 0, 0, 0};
const TBytes ZlxV1Repeat = {'Z', 'L', 'X', 1, 1, 0, 0, 0};
const TBytes Signature = fixture::Incompressible(SignatureSize, 40);
const TBytes Signature504(Signature.begin(), Signature.end() - 8);
// Two records of extended types; Tail would be a third if it were read.
const TBytes TwoRecords = {0x00, 0x02, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x29,
                           0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0xC0};
const std::vector<TChunkRecord> TwoRecordsRead = {{512, 2000, 600, 0x29}, {16, 32, 16, 0xC0}};
const TBytes Tail = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
// Version 2: records of 14 bytes, a type behind the escape, one of a single
// byte, and one whose second byte follows a type that takes none.
const TBytes ZlxV2 = {'Z', 'L', 'X', 2, 0, 0, 0, 0};
const TBytes ThreeWideRecords = {
    0x00, 0x02, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x1F, 0x20,  //
    0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00,  //
    0x30, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x29, 0x07,
};
const std::vector<TChunkRecord> ThreeWideRecordsRead = {
    {512, 2000, 600, 0x1F20}, {16, 32, 16, 0x10}, {48, 32, 16, 0x2907}};

struct TKindCase {
    const char* Name;
    // The name below the root. It must sort between a.zlm and z.zlm, because the test expects this
    // stream at index 1.
    const char* File;
    TBytes Bytes;
    // What the stream holds once loaded.
    EDatabaseKind Kind;
    uint32_t Flags;
    // Must be a full SignatureSize bytes even for a skipped file, where it is all zeros.
    TBytes Signature;
    std::vector<TChunkRecord> Chunks;
};

// A skipped file stands as a default stream: zero signature, no chunks, no
// kind or flags of its own.
const TKindCase KindCases[] = {
    {"Zlx", "s.zlx", Zlx(ZlxV1, Signature, TwoRecords), EDatabaseKind::Zlx, 0, Signature, TwoRecordsRead},
    {"ZlxRepeatWithATail", "s.zlx", Zlx(ZlxV1Repeat, Signature, fixture::Concat({TwoRecords, Tail})),
     EDatabaseKind::Zlx, ZlxRepeat, Signature, TwoRecordsRead},
    {"ZlxWithoutRecords", "s.zlx", Zlx(ZlxV1, Signature, Tail), EDatabaseKind::Zlx, 0, Signature, {}},
    // A tail of 13 bytes is less than one record of version 2.
    {"ZlxVersion2", "s.zlx", Zlx(ZlxV2, Signature, fixture::Concat({ThreeWideRecords, Tail, {0x01}})),
     EDatabaseKind::Zlx, 0, Signature, ThreeWideRecordsRead},
    // The name decides the kind: a .zlm file that begins like a .zlx file is
    // a signature that happens to begin so.
    {"ZlxBytesInAZlmFile", "s.zlx.zlm", Zlx(ZlxV1, Signature504, TwoRecords), EDatabaseKind::Zlm, 0,
     Zlx(ZlxV1, Signature504), TwoRecordsRead},
    {"SkippedEmpty", "s.zlx", {}, EDatabaseKind::Zlm, 0, TBytes(SignatureSize), {}},
    {"SkippedShortOfTheSignature",
     "s.zlx",
     Zlx(ZlxV1, TBytes(Signature.begin(), Signature.end() - 1)),
     EDatabaseKind::Zlm,
     0,
     TBytes(SignatureSize),
     {}},
    {"SkippedForItsMagic",
     "s.zlx",
     Zlx({'Z', 'L', 'M', 1, 0, 0, 0, 0}, Signature, TwoRecords),
     EDatabaseKind::Zlm,
     0,
     TBytes(SignatureSize),
     {}},
    {"SkippedForItsVersion",
     "s.zlx",
     Zlx({'Z', 'L', 'X', 3, 0, 0, 0, 0}, Signature, TwoRecords),
     EDatabaseKind::Zlm,
     0,
     TBytes(SignatureSize),
     {}},
    {"SkippedForItsFlags",
     "s.zlx",
     Zlx({'Z', 'L', 'X', 1, 0, 0, 0, 0x40}, Signature, TwoRecords),
     EDatabaseKind::Zlm,
     0,
     TBytes(SignatureSize),
     {}},
};

class KindTest : public testing::TestWithParam<TKindCase> {};

// Each case's file stands between two .zlm files, so that a skipped file
// shows keeping its place in the database order.
TEST_P(KindTest, LoadsEachKindAndSkipsWhatItCannotRead) {
    const TKindCase& Case = GetParam();
    TTempDirectory Root;
    // One record here and two in z.zlm: the counts differ so that a neighbour in the wrong place
    // would be noticed.
    CreateFile(Root.Path(), "a.zlm", fixture::Incompressible(512 + 13, 1));
    CreateFile(Root.Path(), Case.File, Case.Bytes);
    CreateFile(Root.Path(), "z.zlm", fixture::Incompressible(512 + 26, 2));
    const TDatabase Database = LoadDatabase(Root.Path());
    // Three streams even when the middle file is skipped; dropping it would shift the indices of
    // all later files.
    ASSERT_EQ(Database.size(), 3u);
    EXPECT_EQ(Database[0].Chunks.size(), 1u);
    EXPECT_EQ(Database[2].Chunks.size(), 2u);
    const TDatabaseStream& Stream = Database[1];
    EXPECT_EQ(Stream.Kind, Case.Kind);
    EXPECT_EQ(Stream.Flags, Case.Flags);
    // Checks the table rather than the loader: the comparison below reads SignatureSize bytes from
    // this vector and would run past the end of a shorter one.
    ASSERT_EQ(Case.Signature.size(), static_cast<size_t>(SignatureSize));
    EXPECT_EQ(0, std::memcmp(Stream.Signature, Case.Signature.data(), SignatureSize));
    ASSERT_EQ(Stream.Chunks.size(), Case.Chunks.size());
    for (size_t I = 0; I < Case.Chunks.size(); ++I) EXPECT_EQ(Fields(Stream.Chunks[I]), Fields(Case.Chunks[I])) << I;
    // The answer follows the kind of the loaded streams, not the file names: a skipped s.zlx
    // stands as a default stream of kind Zlm and does not count.
    EXPECT_EQ(HoldsZlxFile(Database), Case.Kind == EDatabaseKind::Zlx);
    EXPECT_FALSE(HoldsZlxFile({Database[0], Database[2]}));
}

INSTANTIATE_TEST_SUITE_P(Database, KindTest, testing::ValuesIn(KindCases),
                         [](const testing::TestParamInfo<TKindCase>& Info) { return std::string(Info.param.Name); });

// Make is a plain function pointer, so its lambdas can't capture anything. The message is built
// when it runs because it may contain the root's path, which differs from run to run.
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
    // Has to come before the load, since this call also creates the bad entry.
    const std::string Message = GetParam().Make(Root.Path());
    try {
        LoadDatabase(Root.Path());
        // Reached only if the load returns normally; it records a failure and leaves the test.
        FAIL() << "no error";
    } catch (const EZeridez& Error) {
        // The whole text is compared, path included, so the error has to name the entry that
        // failed and not merely its directory.
        EXPECT_STREQ(Error.what(), Message.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Database, LoadFailureTest,
                         testing::Values(TFailureCase{"ShortSignature",
                                                      [](const std::string& Root) {
                                                          // One byte short of a signature. A .zlm file this
                                                          // short ends the load, whereas a .zlx file too short
                                                          // for its header and signature is skipped.
                                                          CreateFile(Root, "1.zlm", TBytes(511, 7));
                                                          return std::string("Stream read error");
                                                      }},
                                         TFailureCase{"EmptyFile",
                                                      [](const std::string& Root) {
                                                          // An empty file gets no special treatment: it fails
                                                          // like any other .zlm file without a full signature.
                                                          CreateFile(Root, "1.zlm", TBytes());
                                                          return std::string("Stream read error");
                                                      }},
                                         // Fails to open even for root, unlike a file without permissions.
                                         TFailureCase{"DanglingLink",
                                                      [](const std::string& Root) {
                                                          // The link is still listed although its target does
                                                          // not exist, and the message names the link, not the
                                                          // target.
                                                          fs::create_symlink(Root + "/nowhere", Root + "/x.zlm");
                                                          return "Unable to open file \"" + Root + "/x.zlm\"";
                                                      }},
                                         // Opening a FIFO for reading waits for a writer: it must be refused,
                                         // not waited on.
                                         TFailureCase{"Fifo",
                                                      [](const std::string& Root) {
                                                          // The pipe's own name has no mark; it is listed
                                                          // because its directory's name contains .zlm.
                                                          const std::string Path = Root + "/sub.zlm/pipe";
                                                          fs::create_directories(Root + "/sub.zlm");
                                                          EXPECT_EQ(::mkfifo(Path.c_str(), 0600), 0);
                                                          return "Unable to open file \"" + Path + "\"";
                                                      }},
                                         // Only a readable .zlx file is judged by its header.
                                         TFailureCase{"DanglingZlxLink",
                                                      [](const std::string& Root) {
                                                          fs::create_symlink(Root + "/nowhere", Root + "/x.zlx");
                                                          return "Unable to open file \"" + Root + "/x.zlx\"";
                                                      }},
                                         TFailureCase{"ZlxFifo",
                                                      [](const std::string& Root) {
                                                          // Here the pipe's own name ends in .zlx. The rule
                                                          // that skips unreadable headers does not cover it,
                                                          // so the load fails just as for a .zlm entry.
                                                          const std::string Path = Root + "/pipe.zlx";
                                                          EXPECT_EQ(::mkfifo(Path.c_str(), 0600), 0);
                                                          return "Unable to open file \"" + Path + "\"";
                                                      }},
                                         TFailureCase{"Device",
                                                      [](const std::string& Root) {
                                                          // This device opens without trouble and supplies
                                                          // zeros without end, so a full signature could be
                                                          // read from it. The expected error shows that being
                                                          // openable is not enough for an entry to be
                                                          // accepted.
                                                          fs::create_symlink("/dev/zero", Root + "/zero.zlm");
                                                          return "Unable to open file \"" + Root + "/zero.zlm\"";
                                                      }}),
                         [](const testing::TestParamInfo<TFailureCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
