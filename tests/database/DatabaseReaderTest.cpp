// The one reader of database files: for each kind of file, what it gives and
// the words `check` reports, and that the encoder's loader takes the same
// file as the reader judges it (loads its records, skips it, or raises the
// error that its fault means).
#include "database/DatabaseReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "database/Database.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TBytes;
namespace fs = std::filesystem;

// Each row of the table makes one entry in a fresh directory, reads it with ReadDatabaseFile and
// then loads the directory with LoadDatabase, so both are judged on the same file. A file may
// load, be skipped but keep an empty place in the database, or make the loader raise. Signature
// and Records are the content written by the rows and compared again after reading.
const TBytes Signature = fixture::Incompressible(SignatureSize, 50);
const std::vector<TChunkRecord> Records = {{0, 4000, 900, 2}, {900, 70000, 3000, 1}};

TBytes Bytes(const std::vector<uint8_t>& File) { return TBytes(File.begin(), File.end()); }

struct TReadCase {
    const char* Name;
    // The name's ending sets the expected Kind even where nothing can be read: the FIFO s.zlx is
    // still Zlx.
    const char* File;
    // Makes the file at Path.
    void (*Make)(const std::string& Path);
    EFileFault Fault;
    std::string Problem;  // with "PATH" for the file's path
    // Set when the header is refused. That is no fault: Fault stays None and the loader raises
    // nothing.
    std::string Skipped;
    EDatabaseKind Kind;
    uint32_t Flags;
    size_t Records;
    int64_t Tail;
    // Coarser than Problem: a dangling link and a FIFO have different faults but raise the same
    // message.
    std::string Raised;  // by the loader; empty: it loads
};

const TReadCase ReadCases[] = {
    {"Zlm", "s.zlm",
     [](const std::string& Path) {
         // 512 bytes of signature, two records of 13 and 5 bytes more: too few for a third record,
         // so Tail is 5.
         fixture::WriteFile(Path,
                            fixture::Concat({Bytes(EncodeDatabaseFile(Signature.data(), Records)), TBytes(5, 1)}));
     },
     EFileFault::None, "", "", EDatabaseKind::Zlm, 0, 2, 5, ""},
    {"ZlxRepeat", "s.zlx",
     [](const std::string& Path) {
         fixture::WriteFile(Path, Bytes(EncodeZlxFile(ZlxRepeat, Signature.data(), Records)));
     },
     EFileFault::None, "", "", EDatabaseKind::Zlx, ZlxRepeat, 2, 0, ""},
    {"ZlmOfTheSignatureAlone", "s.zlm", [](const std::string& Path) { fixture::WriteFile(Path, Signature); },
     EFileFault::None, "", "", EDatabaseKind::Zlm, 0, 0, 0, ""},
    {"ZlmShortOfTheSignature", "s.zlm", [](const std::string& Path) { fixture::WriteFile(Path, TBytes(511, 3)); },
     EFileFault::TooShort, "shorter than the 512-byte signature (511 bytes)", "", EDatabaseKind::Zlm, 0, 0, 0,
     "Stream read error"},
    {"ZlxOfAnotherVersion", "s.zlx",
     [](const std::string& Path) {
         TBytes File = Bytes(EncodeZlxFile(0, Signature.data(), Records));
         // Byte 3 follows the ZLX magic and holds the version. The rest of the file stays valid,
         // so the version alone causes the skip, and the two records behind it must not be given.
         File[3] = 3;
         fixture::WriteFile(Path, File);
     },
     EFileFault::None, "", "unknown version 3", EDatabaseKind::Zlx, 0, 0, 0, ""},
    {"Missing", "s.zlm", [](const std::string& Path) { fs::create_symlink(Path + ".nowhere", Path); },
     EFileFault::CannotOpen, "cannot be opened: No such file or directory", "", EDatabaseKind::Zlm, 0, 0, 0,
     "Unable to open file \"PATH\""},
    {"Fifo", "s.zlx", [](const std::string& Path) { EXPECT_EQ(::mkfifo(Path.c_str(), 0600), 0); },
     EFileFault::NotRegular, "not a regular file", "", EDatabaseKind::Zlx, 0, 0, 0, "Unable to open file \"PATH\""},
};

class ReadTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadTest, SaysWhatTheLoaderDoes) {
    const TReadCase& Case = GetParam();
    fixture::TTempDirectory Root;
    const std::string Path = Root.Path() + "/" + Case.File;
    // The Missing row makes a dangling link, not an absent file: the name must be listed for the
    // loader to try to open it, whereas an empty directory would load without an error.
    Case.Make(Path);
    // The temporary directory is known only at run time, so the table writes PATH in its place;
    // text without it comes back unchanged.
    const auto WithPath = [&](std::string Text) {
        if (const size_t At = Text.find("PATH"); At != std::string::npos) Text.replace(At, 4, Path);
        return Text;
    };
    const TDatabaseFile File = ReadDatabaseFile(Path);
    EXPECT_EQ(File.Path, Path);
    EXPECT_EQ(File.Fault, Case.Fault);
    EXPECT_EQ(File.Problem, Case.Problem);
    EXPECT_EQ(File.Skipped, Case.Skipped);
    EXPECT_EQ(File.Kind, Case.Kind);
    EXPECT_EQ(File.Flags, Case.Flags);
    EXPECT_EQ(File.Records.size(), Case.Records);
    EXPECT_EQ(File.Tail, Case.Tail);
    // Rows without records skip this; the signature of ZlmOfTheSignatureAlone is compared with the
    // loader's further down.
    if (Case.Records > 0) {
        EXPECT_EQ(File.Records, Records);
        EXPECT_EQ(File.Signature, fixture::Text(Signature));
    }
    try {
        const TDatabase Database = LoadDatabase(Root.Path());
        // Reached only if the load returned, so a row that expects an error fails here.
        EXPECT_EQ(Case.Raised, "") << "the loader took it";
        ASSERT_EQ(Database.size(), 1u);
        EXPECT_EQ(Database[0].Chunks, File.Records);
        const bool Loaded = Case.Skipped.empty();
        // A skipped file loads as a default stream, whose kind is Zlm although the reader reports
        // Zlx for it.
        EXPECT_EQ(Database[0].Kind, Loaded ? File.Kind : EDatabaseKind::Zlm);
        EXPECT_EQ(Database[0].Flags, File.Flags);
        if (Loaded) {
            EXPECT_EQ(0, std::memcmp(Database[0].Signature, File.Signature.data(), SignatureSize));
        }
    } catch (const EZeridez& Error) {
        // A row with an empty Raised fails here on whatever error the loader gives.
        EXPECT_EQ(Error.what(), WithPath(Case.Raised));
    }
}

INSTANTIATE_TEST_SUITE_P(DatabaseReader, ReadTest, testing::ValuesIn(ReadCases),
                         [](const testing::TestParamInfo<TReadCase>& Info) { return std::string(Info.param.Name); });

TEST(DatabaseReader, ListsOnlyADirectory) {
    fixture::TTempDirectory Root;
    fixture::WriteFile(Root.Path() + "/s.zlm", Signature);
    fixture::WriteFile(Root.Path() + "/plain", Signature);
    EXPECT_EQ(ListOrFail(Root.Path()), std::vector<std::string>{Root.Path() + "/s.zlm"});
    // A path that exists but is a plain file must fail with the same words as one that does not
    // exist.
    for (const std::string& Missing : {Root.Path() + "/none", Root.Path() + "/plain"}) {
        try {
            ListOrFail(Missing);
            // Records the failure without leaving the loop, so the second path is tried as well.
            ADD_FAILURE() << Missing << " listed";
        } catch (const EZeridez& Error) {
            EXPECT_EQ(Error.what(), "no database directory " + Missing);
        }
    }
}

}  // namespace
}  // namespace zeridez
