// zeridez-db as users run it, beside a real zeridez: its command line, add
// and what the encoder then keeps, the database files it writes and how it
// writes them, check on every kind of bad database file, stat on good and
// damaged containers, and doctor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/Setting.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;
using fixture::Concat;
using fixture::TBytes;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

std::string AsString(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

std::string ReadAll(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
}

// Every file below Directory with its contents.
std::map<std::string, std::string> Tree(const std::string& Directory) {
    std::map<std::string, std::string> Files;
    std::error_code Error;
    for (fs::recursive_directory_iterator It(Directory, Error), End; !Error && It != End; It.increment(Error))
        if (It->is_regular_file()) Files[It->path().string()] = ReadAll(It->path().string());
    return Files;
}

// The database files below Directory (their sidecars left out).
std::map<std::string, std::string> DatabaseFiles(const std::string& Directory) {
    std::map<std::string, std::string> Files = Tree(Directory);
    std::erase_if(Files, [](const auto& File) { return File.first.find(".zlm") == std::string::npos; });
    return Files;
}

// The count written just before Suffix in Text ("12 kept"), or -1.
long long NumberBefore(const std::string& Text, const std::string& Suffix) {
    const size_t At = Text.find(Suffix);
    if (At == std::string::npos) return -1;
    size_t From = At;
    while (From > 0 && std::isdigit(static_cast<unsigned char>(Text[From - 1]))) --From;
    return From == At ? -1 : std::stoll(Text.substr(From, At - From));
}

// The count written after Prefix and spaces in Text ("rows    12"), or -1.
long long NumberAfter(const std::string& Text, const std::string& Prefix) {
    size_t At = Text.find(Prefix);
    if (At == std::string::npos) return -1;
    At += Prefix.size();
    while (At < Text.size() && Text[At] == ' ') ++At;
    size_t End = At;
    while (End < Text.size() && std::isdigit(static_cast<unsigned char>(Text[End]))) ++End;
    return End == At ? -1 : std::stoll(Text.substr(At, End - At));
}

// A file with every kind of stream add knows and one of each kind of chunk
// it must not keep; what it keeps is all of level 12 (`.zlm` files).
// Acceleration 41 is past every setting: blocks made another way.
TBytes MixedFile() {
    using fixture::Compressible;
    using fixture::Incompressible;
    TBytes Run = fixture::SubBlockChunk(Compressible(2 * 0x30000 + 999, 31));
    return Concat(
        {Incompressible(1000, 32), fixture::Frame(Compressible(150000, 33), {"independent", LZ4F_max64KB}),
         Incompressible(50, 34),
         fixture::Frame(Compressible(150000, 35), {"linked", LZ4F_max64KB, true, true, true, true, 0, -40}),
         Incompressible(50, 36), Run, Incompressible(50, 37),
         fixture::LegacyFrame({Compressible(70000, 38), Compressible(9000, 39)}),
         fixture::Frame(Compressible(70000, 40), {"fast 41", LZ4F_max64KB, false, false, false, false, 0, -40}),
         fixture::Frame(Incompressible(70000, 41), {"stored", LZ4F_max64KB}), Incompressible(700, 42)});
}

// The families of settings, each with a line of its own in doctor's report.
long long SettingFamilies() {
    std::vector<std::pair<ESettingForm, ESettingMode>> Families;
    for (const TSetting& Setting : AllSettings())
        if (std::find(Families.begin(), Families.end(), std::pair{Setting.Form, Setting.Mode}) == Families.end())
            Families.emplace_back(Setting.Form, Setting.Mode);
    return static_cast<long long>(Families.size());
}

// Lines of Text that begin with Start and contain Part.
long long LinesWith(const std::string& Text, const std::string& Start, const std::string& Part) {
    long long Count = 0;
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.rfind(Start, 0) == 0 && Line.find(Part) != std::string::npos) ++Count;
    return Count;
}

class DbTool : public ::testing::Test {
protected:
    std::string Put(const std::string& Name, const TBytes& Bytes) const {
        const std::string Path = Box.Dir() + "/" + Name;
        fixture::WriteFile(Path, Bytes);
        return Path;
    }

    TSandbox Box;
};

TEST_F(DbTool, CommandLine) {
    struct TCase {
        std::vector<std::string> Arguments;
        int Status;
        std::string Out;  // expected in standard output
        std::string Err;  // expected in standard error
    };
    const std::vector<TCase> Cases = {
        {{"--help"}, 0, "usage: zeridez-db add", ""},
        {{"--help"}, 0, "[--repeat] [--raw-blocks] [-v] FILE...", ""},
        {{"--version"}, 0, "zeridez-db ", ""},
        {{}, 2, "", "usage: zeridez-db add"},
        {{"frobnicate"}, 2, "", "zeridez-db: unknown command 'frobnicate'\nusage:"},
        {{"add"}, 2, "", "add needs at least one FILE\nusage:"},
        {{"add", "--db"}, 2, "", "--db needs a directory"},
        {{"list", "--all"}, 2, "", "unknown option '--all' for list"},
        {{"pack", "--raw-blocks", "f"}, 2, "", "unknown option '--raw-blocks' for pack"},
        {{"check", "somefile"}, 2, "", "check takes no FILE"},
        {{"stat", "a", "b"}, 2, "", "stat reads one container"},
        {{"add", "/nonexistent/file"}, 1, "", "zeridez-db: cannot open /nonexistent/file: "},
        {{"list", "--db", "/nonexistent/dir"}, 1, "", "zeridez-db: no database directory /nonexistent/dir\n"},
        {{"list", "--db=/nonexistent/dir"}, 1, "", "zeridez-db: no database directory /nonexistent/dir\n"},
        {{"add", "--", "--db"}, 1, "", "zeridez-db: cannot open --db: "},
        {{"stat", "/nonexistent/container"}, 1, "", "zeridez-db: cannot open /nonexistent/container"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::PrintToString(Case.Arguments));
        const TRunResult Run = Box.RunDb(Case.Arguments);
        EXPECT_EQ(Run.Status, Case.Status);
        EXPECT_NE(Run.Out.find(Case.Out), std::string::npos) << Run.Out;
        EXPECT_NE(Run.Err.find(Case.Err), std::string::npos) << Run.Err;
        if (Case.Status == 1) {
            EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
        }
        if (Case.Status == 0) {
            EXPECT_EQ(Run.Err, "");
        }
    }
}

TEST_F(DbTool, EncoderKeepsExactlyWhatAddCounted) {
    const TBytes Input = MixedFile();
    const std::string Path = Put("mixed.bin", Input);
    const TRunResult Add = Box.RunDb({"add", "-v", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_EQ(NumberBefore(Add.Err, " streams"), 6) << Add.Err;
    EXPECT_NE(Add.Err.find("(frames 4, legacy frames 1, sub-block runs 1)"), std::string::npos) << Add.Err;
    // 3 + 3 of the two 64 KB frames, the run, 2 legacy blocks, 2 + 2 more.
    EXPECT_EQ(NumberBefore(Add.Err, " chunks, "), 13) << Add.Err;
    const long long Kept = NumberBefore(Add.Err, " kept");
    EXPECT_EQ(Kept, 3 + 1 + 2) << Add.Err;
    EXPECT_NE(Add.Err.find("2 stored, 2 linked to a block not kept, 3 made another way"), std::string::npos) << Add.Err;
    EXPECT_EQ(NumberBefore(Add.Err, " database files"), 3) << Add.Err;

    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    const TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
    ASSERT_EQ(Stat.Status, 0) << Stat.Err;
    EXPECT_EQ(NumberAfter(Stat.Out, "\nrows "), Kept) << Stat.Out;
    EXPECT_EQ(NumberAfter(Stat.Out, "rows type 1 "), 1) << Stat.Out;
    const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
    EXPECT_TRUE(Decoded.Out == AsString(Input));
}

TEST_F(DbTool, AddAgainWritesTheSameFilesAndNoMore) {
    const std::string Path = Put("again.bin", MixedFile());
    ASSERT_EQ(Box.RunDb({"add", Path}).Status, 0);
    const auto First = Tree(Box.DatabaseDir());
    // Three database files named after their bytes, each with a sidecar that
    // names the input, and the store of the chunks' verdicts.
    ASSERT_EQ(DatabaseFiles(Box.DatabaseDir()).size(), 3u);
    ASSERT_EQ(First.size(), 7u);
    const std::string Origin = std::string(" ") + fs::canonical(Path).string() + "\n";
    for (const auto& [Name, Bytes] : DatabaseFiles(Box.DatabaseDir())) {
        const std::string Sidecar = fs::path(Name).replace_extension(".from").string();
        EXPECT_EQ(fs::path(Name).filename().string().size(), 32u + 4u) << Name;
        EXPECT_EQ((Bytes.size() - 512) % 13, 0u) << Name;
        ASSERT_EQ(First.count(Sidecar), 1u) << Name;
        EXPECT_NE(First.at(Sidecar).find(Origin), std::string::npos) << First.at(Sidecar);
    }
    const TRunResult Again = Box.RunDb({"add", Path});
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_NE(Again.Err.find("; 0 database files"), std::string::npos) << Again.Err;
    EXPECT_TRUE(Tree(Box.DatabaseDir()) == First);
    const TRunResult Check = Box.RunDb({"check"});
    EXPECT_NE(Check.Out.find("3 database files, 0 errors, 0 warnings"), std::string::npos) << Check.Out;
}

// The verdict store that add writes saves the encoder its compressions and
// changes no byte of a container: not when the store is sound, nor when the
// input's chunks changed after add, nor when another library is bound.
TEST_F(DbTool, TheVerdictStoreChangesNoContainer) {
    const TBytes Input = MixedFile();
    const std::string Path = Put("mixed.bin", Input);
    ASSERT_EQ(Box.RunDb({"add", Path}).Status, 0);
    const std::string Stores = Box.DatabaseDir() + "/verdicts";
    const auto Store = Tree(Stores);
    ASSERT_EQ(Store.size(), 1u);
    const std::string StorePath = Store.begin()->first;
    EXPECT_NE(Box.RunDb({"list"}).Out.find(StorePath + ": verdicts: 6 entries, 328 bytes, covers 6 of 6 records"),
              std::string::npos);
    const TRunResult Check = Box.RunDb({"check"});
    EXPECT_NE(Check.Out.find("3 database files, 0 errors, 0 warnings"), std::string::npos) << Check.Out;
    const TRunResult Doctor = Box.RunDb({"doctor"});
    EXPECT_NE(Doctor.Out.find(StorePath + ": this library's"), std::string::npos) << Doctor.Out;

    // Past the first frame's header and signature, inside its first block.
    TBytes Changed = Input;
    Changed[1000 + 512 + 100] ^= 0x40;
    std::vector<std::string> WithStore;
    for (const TBytes& Bytes : {Input, Changed}) {
        const TRunResult Encoded = Box.Run({"e"}, AsString(Bytes));
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        WithStore.push_back(Encoded.Out);
    }
    // Another library: the stand-in whose dictionary call differs makes the
    // same level-12 blocks here, but has another identity.
    const std::string Library = Box.Dir() + "/liblz4.so.1";
    const std::string Real = fs::read_symlink(Library);
    fs::remove(Library);
    fs::create_symlink(fs::path(ZERIDEZ_EXECUTABLE).parent_path() / "liblz4_short_window.so", Library);
    EXPECT_NE(Box.RunDb({"doctor"}).Out.find(StorePath + ": not used: another library's"), std::string::npos);
    const TRunResult Other = Box.Run({"e"}, AsString(Input));
    fs::remove(Library);
    fs::create_symlink(Real, Library);

    // With the store the container is the checked one of the same blocks.
    fs::remove_all(Stores);
    const TRunResult Plain = Box.Run({"e"}, AsString(Input));
    const auto Unchecked = [](const std::string& Container) {
        return AsString(fixture::WithoutChecks(TBytes(Container.begin(), Container.end())));
    };
    EXPECT_TRUE(Unchecked(WithStore[0]) == Plain.Out);
    EXPECT_TRUE(Other.Out == Plain.Out);
    EXPECT_TRUE(Unchecked(WithStore[1]) == Box.Run({"e"}, AsString(Changed)).Out);
    EXPECT_TRUE(Box.Run({"d"}, WithStore[1]).Out == AsString(Changed));
}

// Files of one name in many folders (a package tree's copyright.lz4): every
// distinct content keeps its own database file, copies share one, and each
// file's chunks are kept when it is encoded.
TEST_F(DbTool, FilesOfOneNameEachKeepTheirStream) {
    std::vector<std::string> Paths;
    std::vector<TBytes> Inputs;
    for (uint32_t I = 0; I < 20; ++I) {
        const std::string Folder = Box.Dir() + "/pkg" + std::to_string(I);
        fs::create_directories(Folder);
        // Two of the copyright files hold the same bytes.
        const uint32_t Seed = I == 1 ? 0 : I;
        Inputs.push_back(Concat(
            {fixture::Frame(fixture::Compressible(20000 + 100 * Seed, 60 + Seed)), fixture::Incompressible(600, 90)}));
        Paths.push_back(Folder + (I < 8 ? "/copyright.lz4" : "/data" + std::to_string(I) + ".lz4"));
        fixture::WriteFile(Paths.back(), Inputs.back());
    }
    std::vector<std::string> Arguments = {"add"};
    Arguments.insert(Arguments.end(), Paths.begin(), Paths.end());
    const TRunResult Add = Box.RunDb(Arguments);
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_EQ(DatabaseFiles(Box.DatabaseDir()).size(), 19u);
    for (size_t I = 0; I < Inputs.size(); ++I) {
        SCOPED_TRACE(Paths[I]);
        const TRunResult Encoded = Box.Run({"e"}, AsString(Inputs[I]));
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        EXPECT_EQ(NumberAfter(Box.RunDb({"stat"}, Encoded.Out).Out, "\nrows "), 1);
    }
    const TRunResult List = Box.RunDb({"list"});
    EXPECT_NE(List.Out.find("from " + fs::canonical(Paths[0]).string() + " at 0x0 (and 1 more)"), std::string::npos)
        << List.Out;
    EXPECT_NE(List.Out.find("from " + fs::canonical(Paths[7]).string() + " at 0x0\n"), std::string::npos) << List.Out;
    const auto First = Tree(Box.DatabaseDir());
    const TRunResult Again = Box.RunDb(Arguments);
    size_t Unchanged = 0;
    for (size_t At = Again.Err.find("; 0 database files\n"); At != std::string::npos;
         At = Again.Err.find("; 0 database files\n", At + 1))
        ++Unchanged;
    EXPECT_EQ(Unchanged, Paths.size()) << Again.Err;
    EXPECT_TRUE(Tree(Box.DatabaseDir()) == First);
}

// A database made by the add that named files after their input
// (DIR/<file name>/<offset>.zlm) still loads, lists and checks; adding the
// same input again adds only its sidecar and removes nothing.
TEST_F(DbTool, ADatabaseOfTheOldLayoutStaysAsItIs) {
    const TBytes Input = MixedFile();
    const std::string Path = Put("old.bin", Input);
    const std::string Made = Box.Dir() + "/made";
    ASSERT_EQ(Box.RunDb({"add", "--db", Made, Path}).Status, 0);
    int Index = 0;
    for (const auto& [Name, Bytes] : DatabaseFiles(Made)) {
        fs::create_directories(Box.DatabaseDir() + "/old.bin");
        fixture::WriteFile(Box.DatabaseDir() + "/old.bin/000000000000000" + std::to_string(Index++) + ".zlm",
                           TBytes(Bytes.begin(), Bytes.end()));
    }
    const auto Old = Tree(Box.DatabaseDir());
    const TRunResult Add = Box.RunDb({"add", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("; 0 database files"), std::string::npos) << Add.Err;
    EXPECT_TRUE(DatabaseFiles(Box.DatabaseDir()) == Old);
    // A sidecar beside each old file, and the verdict store.
    EXPECT_EQ(Tree(Box.DatabaseDir()).size(), 2 * Old.size() + 1);
    const TRunResult List = Box.RunDb({"list"});
    EXPECT_NE(List.Out.find("/old.bin/0000000000000000.zlm  "), std::string::npos) << List.Out;
    EXPECT_NE(List.Out.find("from " + fs::canonical(Path).string()), std::string::npos) << List.Out;
    EXPECT_NE(Box.RunDb({"check"}).Out.find("0 errors, 0 warnings"), std::string::npos);
    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    EXPECT_EQ(NumberAfter(Box.RunDb({"stat"}, Encoded.Out).Out, "\nrows "), 6);
}

// Two versions of one archive, each one LZ4 frame: frames that begin with
// the same blocks begin with the same 512 bytes.
TBytes Archive(const std::vector<TBytes>& Parts) {
    return Concat({fixture::Frame(Concat(Parts), {"", LZ4F_max64KB}), fixture::Incompressible(600, 71)});
}

long long KeptAlone(const TSandbox& Box, const std::string& Path, const std::string& Database) {
    return NumberBefore(Box.RunDb({"add", "--db", Database, Path}).Err, " kept");
}

// Each version, encoded with a database made from both, keeps what it keeps
// alone, whichever was added first and in one run or two, and the database
// has no two streams of one signature.
TEST_F(DbTool, VersionsThatBeginAlikeEachKeepTheirChunks) {
    using fixture::Compressible;
    const TBytes Shared = Compressible(3 * 65536, 70);
    const TBytes Tail = Compressible(2 * 65536, 73);
    // An insertion 30,000 bytes into the first block: its first packed
    // bytes stay, its size grows, and every block after it moves.
    const TBytes First = Compressible(3 * 65536, 72);
    const TBytes Inserted = Concat({TBytes(First.begin(), First.begin() + 30000), fixture::Incompressible(300, 74),
                                    TBytes(First.begin() + 30000, First.end())});
    struct TCase {
        const char* Name;
        TBytes Old;
        TBytes New;
        bool OneRun;
        bool Alike;  // the two begin with the same signature
    };
    const std::vector<TCase> Cases = {
        {"blocks in common, then each its own", Archive({Shared, Tail}), Archive({Shared, Compressible(100000, 75)}),
         false, true},
        {"the same, in one run", Archive({Shared, Tail}), Archive({Shared, Compressible(100000, 75)}), true, true},
        {"the new one is the old one's beginning", Archive({Shared, Tail}), Archive({Shared}), false, true},
        {"the old one is the new one's beginning", Archive({Shared}), Archive({Shared, Tail}), false, true},
        // The block's new size is in its header, within the signature.
        {"the first block differs past the signature", Archive({First}), Archive({Inserted}), false, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSandbox Own;
        const std::string Old = Own.Dir() + "/v1.tar.lz4";
        const std::string New = Own.Dir() + "/v2.tar.lz4";
        fixture::WriteFile(Old, Case.Old);
        fixture::WriteFile(New, Case.New);
        const long long OldKeeps = KeptAlone(Own, Old, Own.Dir() + "/alone1");
        const long long NewKeeps = KeptAlone(Own, New, Own.Dir() + "/alone2");
        ASSERT_GT(OldKeeps, 0);
        std::string Report;
        for (const std::vector<std::string>& Add :
             Case.OneRun ? std::vector<std::vector<std::string>>{{"add", Old, New}}
                         : std::vector<std::vector<std::string>>{{"add", Old}, {"add", New}}) {
            const TRunResult Run = Own.RunDb(Add);
            ASSERT_EQ(Run.Status, 0) << Run.Err;
            Report += Run.Err;
        }
        EXPECT_EQ(Report.find(fs::canonical(New).string() + " at 0x0 begins like " + Own.DatabaseDir() + "/") !=
                      std::string::npos,
                  Case.Alike)
            << Report;
        const TRunResult Check = Own.RunDb({"check"});
        EXPECT_NE(Check.Out.find(" 0 warnings"), std::string::npos) << Check.Out;
        for (const auto& [Input, Keeps] : {std::pair{&Case.Old, OldKeeps}, std::pair{&Case.New, NewKeeps}}) {
            const TRunResult Encoded = Own.Run({"e"}, AsString(*Input));
            ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
            EXPECT_EQ(NumberAfter(Own.RunDb({"stat"}, Encoded.Out).Out, "\nrows "), Keeps);
            EXPECT_TRUE(Own.Run({"d"}, Encoded.Out).Out == AsString(*Input));
        }
        // Both again: nothing new, nothing cut further.
        const auto Before = Tree(Own.DatabaseDir());
        const TRunResult Again = Own.RunDb({"add", Old, New});
        EXPECT_EQ(Again.Err.find("begins like"), std::string::npos) << Again.Err;
        EXPECT_TRUE(Tree(Own.DatabaseDir()) == Before);
    }
}

// Two files of one name whose one block differs only at its end, in the
// length of a run of one byte: the same packed bytes up to there, so the
// same signature, and the same packed size, but another plain size.  One
// add of both writes one `.zlx` stream whose record holds the larger size,
// and the encoder keeps the block of each.
TEST_F(DbTool, BlocksThatDifferOnlyInTheirPlainSizeAreBothKept) {
    const TBytes Text = fixture::Compressible(6000, 76);
    const auto Make = [&](size_t Run) {
        return fixture::Frame(Concat({Text, TBytes(Run, 'z'), fixture::Incompressible(16, 77)}));
    };
    const TBytes Short = Make(100);
    const TBytes Long = Make(140);
    // The fixture is what it says: one signature, one packed size.
    ASSERT_EQ(Short.size(), Long.size());
    ASSERT_GT(Short.size(), 600u);
    ASSERT_TRUE(std::equal(Short.begin(), Short.begin() + 512, Long.begin()));
    ASSERT_FALSE(Short == Long);
    std::vector<std::string> Paths;
    for (const std::string Folder : {"/short", "/long"}) {
        fs::create_directories(Box.Dir() + Folder);
        Paths.push_back(Put(Folder.substr(1) + "/copyright.lz4", Folder == "/short" ? Short : Long));
    }
    const TRunResult Add = Box.RunDb({"add", Paths[0], Paths[1]});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_EQ(
        LinesWith(Add.Err, Paths[1] + ": ", "; 1 chunk merged with a stream of the same signature; 1 database file"), 1)
        << Add.Err;
    EXPECT_EQ(Add.Err.find("left to a stream"), std::string::npos) << Add.Err;
    // One `.zlx` file, and no `.zlm` one.
    EXPECT_TRUE(DatabaseFiles(Box.DatabaseDir()).empty());
    std::vector<std::string> Files;
    for (const auto& [Path, Bytes] : Tree(Box.DatabaseDir()))
        if (fs::path(Path).extension() == ".zlx") Files.push_back(Path);
    EXPECT_EQ(Files.size(), 1u);
    EXPECT_NE(Box.RunDb({"list"}).Out.find("from " + fs::canonical(Paths[0]).string() + " at 0x0 (and 1 more)"),
              std::string::npos);
    const TRunResult Check = Box.RunDb({"check"});
    EXPECT_NE(Check.Out.find(" 0 warnings"), std::string::npos) << Check.Out;
    for (const TBytes* Input : {&Short, &Long}) {
        const TRunResult Encoded = Box.Run({"e"}, AsString(*Input));
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        EXPECT_EQ(NumberAfter(Box.RunDb({"stat"}, Encoded.Out).Out, "\nrows "), 1);
        EXPECT_TRUE(Box.Run({"d"}, Encoded.Out).Out == AsString(*Input));
    }
    // Either again, or both: nothing new.
    const auto Before = Tree(Box.DatabaseDir());
    for (const std::vector<std::string>& Again :
         std::vector<std::vector<std::string>>{{"add", Paths[1]}, {"add", Paths[0]}, {"add", Paths[0], Paths[1]}}) {
        const TRunResult Run = Box.RunDb(Again);
        ASSERT_EQ(Run.Status, 0) << Run.Err;
        EXPECT_EQ(Run.Err.find("begins like"), std::string::npos) << Run.Err;
    }
    EXPECT_TRUE(Tree(Box.DatabaseDir()) == Before);
}

// The stream already in the database cannot be cut without its bytes: with
// its input gone the new one is written as it is, and add and check say so.
TEST_F(DbTool, AStreamWhoseInputIsGoneIsLeftAsItIs) {
    const TBytes Shared = fixture::Compressible(2 * 65536, 76);
    const std::string Old = Put("v1.lz4", Archive({Shared, fixture::Compressible(70000, 77)}));
    const std::string New = Put("v2.lz4", Archive({Shared, fixture::Compressible(90000, 78)}));
    const std::string OldReal = fs::canonical(Old).string();
    ASSERT_EQ(Box.RunDb({"add", Old}).Status, 0);
    fs::remove(Old);
    const TRunResult Add = Box.RunDb({"add", New});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("(from " + OldReal + " at 0x0), whose input file is not at hand"), std::string::npos)
        << Add.Err;
    const TRunResult Check = Box.RunDb({"check"});
    EXPECT_NE(Check.Out.find("same signature: "), std::string::npos) << Check.Out;
    EXPECT_NE(Check.Out.find("(from " + OldReal + " at 0x0)"), std::string::npos) << Check.Out;
    EXPECT_NE(Check.Out.find("(from " + fs::canonical(New).string() + " at 0x0)"), std::string::npos) << Check.Out;
}

// What add says: streams cut short in the summary line, a failed write by
// the file it was writing, and --db made with its parent folders.
TEST_F(DbTool, AddReportsWhatTheSummaryAndFailuresNeed) {
    const TBytes Whole = fixture::Frame(fixture::Compressible(200000, 79), {"", LZ4F_max64KB});
    const std::string Short = Put("short.lz4", TBytes(Whole.begin(), Whole.end() - 1000));
    const std::string Deep = Box.Dir() + "/new/parents/db";
    const TRunResult Add = Box.RunDb({"add", "--db", Deep, Short});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("(frames 1, legacy frames 0, sub-block runs 0; 1 cut short), "), std::string::npos)
        << Add.Err;
    EXPECT_EQ(DatabaseFiles(Deep).size(), 1u);

    TRunOptions Limited;
    Limited.FileSizeLimit = 600;
    const TRunResult Full = Box.RunDb(
        {"add", Put("big.lz4",
                    Concat({fixture::Frame(fixture::Compressible(40 * 65536, 80)), fixture::Incompressible(600, 81)}))},
        "", Limited);
    EXPECT_EQ(Full.Status, 1);
    EXPECT_EQ(Full.Err.find("zeridez-db: cannot write " + Box.DatabaseDir() + "/"), 0u) << Full.Err;
    EXPECT_NE(Full.Err.find(".zlm: File too large\n"), std::string::npos) << Full.Err;
    EXPECT_EQ(Full.Err.find("partial"), std::string::npos) << Full.Err;
}

TEST_F(DbTool, AllRecordsEveryChunkThatDecodes) {
    const std::string Path = Put("all.bin", MixedFile());
    const std::string Other = Box.Dir() + "/other";
    ASSERT_EQ(Box.RunDb({"add", "--all", "--db", Other, Path}).Status, 0);
    const TRunResult List = Box.RunDb({"list", "--db", Other});
    ASSERT_EQ(List.Status, 0) << List.Err;
    // The kept six and the three of acceleration 41; stored and linked
    // blocks never.
    EXPECT_NE(List.Out.find("total: 5 files  type1 1  type2 8  other 0"), std::string::npos) << List.Out;
}

TEST_F(DbTool, AStreamTooCloseToTheEndGetsNoFile) {
    const TBytes Frame = fixture::Frame(fixture::Repeated(5000, 43));
    ASSERT_LT(Frame.size(), 512u);
    const std::string Path = Put("short.bin", Concat({fixture::Incompressible(3000, 44), Frame}));
    const TRunResult Add = Box.RunDb({"add", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("1 too close to the end; 0 database files"), std::string::npos) << Add.Err;
    EXPECT_TRUE(Tree(Box.DatabaseDir()).empty());
}

TEST_F(DbTool, AnInterruptedWriteLeavesNoFileTheEncoderWouldLoad) {
    // One stream of many blocks: its database file is far above the limit.
    const TBytes Input = Concat(
        {fixture::Frame(fixture::Compressible(40 * 65536, 45), {"", LZ4F_max64KB}), fixture::Incompressible(600, 46)});
    const std::string Path = Put("big.bin", Input);
    TRunOptions Options;
    Options.FileSizeLimit = 600;
    const TRunResult Add = Box.RunDb({"add", Path}, "", Options);
    EXPECT_NE(Add.Status, 0);
    for (const auto& [Name, Bytes] : Tree(Box.DatabaseDir()))
        EXPECT_EQ(Name.find(".zlm"), std::string::npos) << Name << " was left behind";
    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    EXPECT_EQ(Encoded.Status, 0) << Encoded.Err;
    // The next run, without the limit, writes the file whole.
    ASSERT_EQ(Box.RunDb({"add", Path}).Status, 0);
    const TRunResult Check = Box.RunDb({"check"});
    EXPECT_EQ(Check.Status, 0) << Check.Out;
}

TEST_F(DbTool, AFileThatFailsDoesNotStopTheOthers) {
    const std::string Good = Put("good.bin", MixedFile());
    const TRunResult Add = Box.RunDb({"add", Box.Dir() + "/missing.bin", Good});
    EXPECT_EQ(Add.Status, 1);
    EXPECT_EQ(Add.Err.find("zeridez-db: cannot open " + Box.Dir() + "/missing.bin: "), 0u) << Add.Err;
    EXPECT_NE(Add.Err.find("good.bin: 6 streams"), std::string::npos) << Add.Err;
    EXPECT_EQ(DatabaseFiles(Box.DatabaseDir()).size(), 3u);
}

TEST_F(DbTool, AFailedAddLeavesNoPartialFile) {
    const std::string Path = Put("x.bin", MixedFile());
    // The database directory cannot be made: a file stands in its way.
    const std::string Blocked = Put("blocked", TBytes{1, 2, 3});
    const TRunResult Add = Box.RunDb({"add", "--db", Blocked + "/db", Path});
    EXPECT_EQ(Add.Status, 1);
    EXPECT_NE(Add.Err.find("zeridez-db: cannot create directory"), std::string::npos) << Add.Err;
    EXPECT_EQ(ReadAll(Blocked), std::string("\1\2\3"));
}

TBytes Record(int32_t Start, int32_t Unpacked, int32_t Packed, uint8_t Type) {
    TBytes Bytes;
    fixture::PutLe32(Bytes, static_cast<uint32_t>(Start));
    fixture::PutLe32(Bytes, static_cast<uint32_t>(Unpacked));
    fixture::PutLe32(Bytes, static_cast<uint32_t>(Packed));
    Bytes.push_back(Type);
    return Bytes;
}

TEST_F(DbTool, CheckSaysWhatTheEncoderMakesOfEachFile) {
    const TBytes Signature = fixture::Incompressible(512, 47);
    const TBytes Good = Concat({Signature, Record(512, 2000, 600, 2), Record(1200, 900, 300, 1)});
    struct TCase {
        const char* Name;
        std::function<void(const std::string& Directory)> Make;
        int Status;
        std::string Says;
    };
    const auto File = [](const std::string& Name, const TBytes& Bytes) {
        return [Name, Bytes](const std::string& Directory) { fixture::WriteFile(Directory + "/" + Name, Bytes); };
    };
    const std::vector<TCase> Cases = {
        {"good", File("a.zlm", Good), 0, "1 database files, 0 errors, 0 warnings"},
        {"unreadable", [](const std::string& D) { fs::create_symlink(D + "/gone", D + "/a.zlm"); }, 1,
         "a.zlm: error: cannot be opened"},
        {"not a regular file", [](const std::string& D) { mkfifo((D + "/a.zlm").c_str(), 0644); }, 1,
         "a.zlm: error: not a regular file"},
        {"short", File("a.zlm", fixture::Incompressible(511, 48)), 1,
         "a.zlm: error: shorter than the 512-byte signature (511 bytes)"},
        {"out of order", File("a.zlm", Concat({Signature, Record(1200, 900, 300, 1), Record(512, 2000, 600, 2)})), 0,
         "record 1: out of order"},
        {"overlapping", File("a.zlm", Concat({Signature, Record(512, 2000, 600, 2), Record(1000, 900, 300, 1)})), 0,
         "record 1: overlaps the record before it"},
        {"non-positive sizes", File("a.zlm", Concat({Signature, Record(512, 0, 600, 2)})), 0,
         "record 0: non-positive size (packed 600, unpacked 0)"},
        {"unknown type", File("a.zlm", Concat({Signature, Record(512, 2000, 600, 7)})), 0,
         "record 0: unknown chunk type 7"},
        {"tail", File("a.zlm", Concat({Good, TBytes(12, 0)})), 0, "a tail of 12 bytes"},
        {"no records", File("a.zlm", Signature), 0, "no chunk records"},
        {"no .zlm", File("notes.txt", Good), 0, "notes.txt: skipped: its path has no .zlm"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fixture::TTempDirectory Directory;
        Case.Make(Directory.Path());
        const TRunResult Check = Box.RunDb({"check", "--db", Directory.Path()});
        EXPECT_EQ(Check.Status, Case.Status) << Check.Out << Check.Err;
        EXPECT_NE(Check.Out.find(Case.Says), std::string::npos) << Check.Out;
    }
    // Two files with one signature: the later one in database order wins.
    fixture::TTempDirectory Directory;
    fixture::WriteFile(Directory.Path() + "/a.zlm", Good);
    fixture::WriteFile(Directory.Path() + "/b.zlm", Good);
    const TRunResult Check = Box.RunDb({"check", "--db", Directory.Path()});
    EXPECT_NE(Check.Out.find("same signature: " + Directory.Path() + "/a.zlm " + Directory.Path() +
                             "/b.zlm; the encoder follows " + Directory.Path() + "/b.zlm"),
              std::string::npos)
        << Check.Out;
}

std::string Le32(int32_t Value) {
    TBytes Bytes;
    fixture::PutLe32(Bytes, static_cast<uint32_t>(Value));
    return AsString(Bytes);
}

std::string Le64(int64_t Value) { return Le32(static_cast<int32_t>(Value)) + Le32(static_cast<int32_t>(Value >> 32)); }

TEST_F(DbTool, StatCountsAContainerAndPointsAtDamage) {
    const std::string End = Le32(-1);
    const std::string Raw = Le32(0) + Le32(5) + "hello";
    // Two rows (type 1 of 3 bytes, type 2 of 4), their data, three gaps.
    const std::string Streams = Le32(2) + std::string("\1") + Le32(3) + std::string("\2") + Le32(4) + Le64(7) +
                                "abcdefg" + Le32(1) + "x" + Le32(0) + Le32(2) + "yz";
    const TRunResult Good = Box.RunDb({"stat"}, Raw + Streams + Raw + End);
    ASSERT_EQ(Good.Status, 0) << Good.Err;
    EXPECT_EQ(Good.Out,
              "raw blocks             2\n"
              "stream blocks          1\n"
              "rows                   2\n"
              "rows type 1            1\n"
              "rows type 2            1\n"
              "rows other types       0\n"
              "decoded bytes          7\n"
              "raw bytes              13\n"
              "container bytes        " +
                  std::to_string(Raw.size() * 2 + Streams.size() + 4) + "\n");
    const std::string File = Put("c.zrz", TBytes(End.begin(), End.end()));
    const TRunResult FromFile = Box.RunDb({"stat", File});
    EXPECT_EQ(FromFile.Status, 0);
    EXPECT_NE(FromFile.Out.find("container bytes        4\n"), std::string::npos) << FromFile.Out;

    struct TCase {
        const char* Name;
        std::string Container;
        std::string Says;
    };
    const std::vector<TCase> Cases = {
        {"empty", "", "at byte 0: ends inside a block count"},
        {"no end marker", Raw, "at byte 13: ends inside a block count"},
        {"raw block cut short", Raw.substr(0, 10), "at byte 4: raw block of 5 bytes is cut short"},
        {"negative size", Raw + Le32(1) + "\1" + Le32(-5) + Le64(-5) + End,
         "at byte 17: stream 0 has the negative size"},
        {"negative size of a later row", Raw + Le32(2) + "\1" + Le32(3) + "\2" + Le32(-1) + Le64(2) + End,
         "at byte 22: stream 1 has the negative size -1"},
        {"total of 2^31",
         Raw + Le32(2) + "\1" + Le32(0x40000000) + "\2" + Le32(0x40000000) + Le64(int64_t{1} << 31) + End,
         "at byte 27: total 2147483648 is not below 2^31"},
        {"wrong total", Raw + Streams.substr(0, 14) + Le64(8) + End,
         "at byte 27: total 8 but the stream sizes add up to 7"},
        {"data cut short", Raw + Streams.substr(0, 25), "at byte 35: decoded streams of 7 bytes are cut short"},
        {"gap cut short", Raw + Streams.substr(0, Streams.size() - 1), "at byte 51: gap of 2 bytes is cut short"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TRunResult Damaged = Box.RunDb({"stat"}, Case.Container);
        EXPECT_EQ(Damaged.Status, 1);
        EXPECT_NE(Damaged.Err.find("zeridez-db: damaged container " + Case.Says), std::string::npos) << Damaged.Err;
        EXPECT_EQ(Damaged.Out, "");
    }
}

// The marker is no block of its own: it is named first, and the counts are
// those of the blocks after it.
TEST_F(DbTool, StatNamesTheExtensionMarker) {
    const std::string Marker = Le32(1) + "\x5A" + Le32(0) + "ZRX";
    const std::string Raw = Le32(0) + Le32(5) + "hello";
    const TRunResult Marked = Box.RunDb({"stat"}, Marker + std::string("\1\0\0\0\0", 5) + Raw + Le32(-1));
    ASSERT_EQ(Marked.Status, 0) << Marked.Err;
    EXPECT_EQ(Marked.Out,
              "extension version      1\n"
              "raw blocks             1\n"
              "stream blocks          0\n"
              "rows                   0\n"
              "rows type 1            0\n"
              "rows type 2            0\n"
              "rows other types       0\n"
              "decoded bytes          0\n"
              "raw bytes              5\n"
              "container bytes        34\n");
    const TRunResult Newer = Box.RunDb({"stat"}, Marker + std::string("\3\0\0\0\0", 5) + Raw + Le32(-1));
    EXPECT_EQ(Newer.Status, 1);
    EXPECT_EQ(Newer.Err, "zeridez-db: Unsupported container extension version 3\n");
    EXPECT_EQ(Newer.Out, "");
    const TRunResult Later = Box.RunDb({"stat"}, Raw + Marker + std::string("\1\0\0\0\0", 5) + Le32(-1));
    EXPECT_EQ(Later.Status, 1);
    EXPECT_EQ(Later.Err, "zeridez-db: damaged container at byte 22: total 22565466 but the stream sizes add up to 0\n");
}

// A checked container says so, has its raw checks compared with its bytes,
// and ends with the input's length from its end record.
TEST_F(DbTool, StatSaysAContainerIsCheckedAndComparesItsRawChecks) {
    fixture::TContainerBuilder Container;
    Container.Checked()
        .Raw(fixture::Incompressible(5, 1))
        .Streams({{2, fixture::Compressible(700, 2)}, {0x29, fixture::Compressible(300, 3)}},
                 {fixture::Incompressible(3, 4), TBytes{}, fixture::Incompressible(2, 5)})
        .End();
    const std::string Bytes = AsString(Container.Bytes());
    const TRunResult Checked = Box.RunDb({"stat"}, Bytes);
    ASSERT_EQ(Checked.Status, 0) << Checked.Err;
    EXPECT_EQ(Checked.Out,
              "extension version      2\n"
              "checked                yes\n"
              "raw blocks             1\n"
              "stream blocks          1\n"
              "rows                   2\n"
              "rows type 1            0\n"
              "rows type 2            1\n"
              "rows other types       1\n"
              "row settings           HC 12 1, HC 9 1\n"
              "decoded bytes          1000\n"
              "raw bytes              10\n"
              "container bytes        " +
                  std::to_string(Bytes.size()) +
                  "\n"
                  "input bytes            " +
                  std::to_string(Container.Expected().size()) + "\n");
    const auto& Layout = Container.Layout();
    std::string Gap = Bytes;
    Gap[Layout[1].Gaps[2] + 4] ^= 1;
    std::string Raw = Bytes;
    Raw[Layout[0].RawCheck + 7] ^= 1;
    const struct {
        std::string Container;
        std::string Says;
    } Cases[] = {
        {Gap, "at byte " + std::to_string(Layout[1].RawCheck) + ": raw bytes differ from their check"},
        {Raw, "at byte " + std::to_string(Layout[0].RawCheck) + ": raw bytes differ from their check"},
        {Bytes.substr(0, Bytes.size() - 1),
         "at byte " + std::to_string(Layout[2].EndRecord + 8) + ": ends inside the end record"},
        {Bytes.substr(0, Layout[2].EndRecord + 3),
         "at byte " + std::to_string(Layout[2].EndRecord) + ": ends inside the end record"},
    };
    for (const auto& Case : Cases) {
        const TRunResult Damaged = Box.RunDb({"stat"}, Case.Container);
        EXPECT_EQ(Damaged.Status, 1);
        EXPECT_EQ(Damaged.Err, "zeridez-db: damaged container " + Case.Says + "\n");
        EXPECT_EQ(Damaged.Out, "");
    }
}

// Behind either marker a row's type may stand behind the escape: its two
// bytes are one type, counted and named as one.
TEST_F(DbTool, StatReadsRowsBehindTheEscape) {
    const auto Escaped = [](uint8_t Second) { return fixture::EscapedRowType(Second); };
    const std::vector<fixture::TRow> Rows = {
        {0x10, fixture::Compressible(700, 6), fixture::Incompressible(10, 7)},
        {Escaped(0x20), fixture::Compressible(300, 8), fixture::Incompressible(10, 9)},
        {Escaped(0x20), TBytes{}, fixture::Incompressible(1, 10)},
        {Escaped(0x43), fixture::Compressible(500, 11), fixture::Incompressible(10, 12)},
    };
    const std::vector<fixture::TGap> Gaps = {fixture::Incompressible(3, 13), TBytes{}, TBytes{}, TBytes{},
                                             fixture::Incompressible(2, 14)};
    for (const bool Checked : {false, true}) {
        SCOPED_TRACE(Checked ? "checked" : "marked");
        fixture::TContainerBuilder Container;
        if (Checked)
            Container.Checked();
        else
            Container.Marker();
        Container.Streams(Rows, Gaps).Raw(fixture::Incompressible(4, 15)).End();
        const std::string Bytes = AsString(Container.Bytes());
        const TRunResult Stat = Box.RunDb({"stat"}, Bytes);
        ASSERT_EQ(Stat.Status, 0) << Stat.Err;
        EXPECT_EQ(Stat.Out,
                  std::string(Checked ? "extension version      2\n"
                                        "checked                yes\n"
                                      : "extension version      1\n") +
                      "raw blocks             1\n"
                      "stream blocks          1\n"
                      "rows                   4\n"
                      "rows type 1            0\n"
                      "rows type 2            0\n"
                      "rows other types       4\n"
                      "row settings           fast 1, fresh stream 1, fast 1, replayed 2, fast 4, replayed "
                      "in block buffers 1\n"
                      "decoded bytes          1500\n"
                      "raw bytes              9\n"
                      "container bytes        " +
                      std::to_string(Bytes.size()) + "\n" +
                      (Checked ? "input bytes            " + std::to_string(Container.Expected().size()) + "\n" : ""));
    }
}

TEST_F(DbTool, DoctorChecksTheLibraryAndCountsTheDatabase) {
    ASSERT_EQ(Box.RunDb({"add", Put("d.bin", MixedFile())}).Status, 0);
    const TRunResult Doctor = Box.RunDb({"doctor"});
    EXPECT_EQ(Doctor.Status, 0) << Doctor.Out;
    EXPECT_EQ(NumberBefore(Doctor.Out, " streams"), 3) << Doctor.Out;
    // One line for each family of settings, every vector of which matches.
    EXPECT_EQ(LinesWith(Doctor.Out, "reference    ", ": same bytes"), SettingFamilies()) << Doctor.Out;
    // The sub-block vector and the programs' self-check, both as pieces.
    EXPECT_EQ(LinesWith(Doctor.Out, "pieces       ", ": same bytes as one stream"), 2) << Doctor.Out;
    EXPECT_EQ(Doctor.Out.find("note"), std::string::npos) << Doctor.Out;
    EXPECT_NE(Doctor.Out.find(sandbox::Lz4LibraryFile()), std::string::npos) << Doctor.Out;

    // Without the library beside zeridez, doctor says so and fails.
    TSandbox Bare(false);
    const TRunResult Missing = Bare.RunDb({"doctor"});
    EXPECT_EQ(Missing.Status, 1);
    EXPECT_NE(Missing.Out.find("not found"), std::string::npos) << Missing.Out;
}

// A store that add wrote with the real library, read by doctor with the
// real library and with stand-ins that differ in some settings: doctor
// names the settings whose vectors differ, by family and range, and calls
// the store this library's only where every setting makes the reference
// bytes; another library's store is not used, and doctor says why.
TEST_F(DbTool, DoctorNamesTheSettingsThatDifferAndWhyAStoreIsNotUsed) {
    ASSERT_EQ(Box.RunDb({"add", Put("mixed.bin", MixedFile())}).Status, 0);
    const auto Stores = Tree(Box.DatabaseDir() + "/verdicts");
    ASSERT_EQ(Stores.size(), 1u);
    const std::string StorePath = Stores.begin()->first;
    const std::string Library = Box.Dir() + "/liblz4.so.1";
    const std::string Real = fs::read_symlink(Library);
    struct TCase {
        const char* Name;
        std::string Library;
        int Status;
        std::vector<std::string> Lines;   // each in the output
        std::vector<std::string> Absent;  // none in the output
    };
    const TCase Cases[] = {
        {"the real library",
         Real,
         0,
         {"reference    plain block, HC 1..12: same bytes\n", "reference    sub-block chunk, fast 1..32: same bytes\n",
          StorePath + ": this library's: zeridez e uses it"},
         {"OTHER BYTES", "not used"}},
        {"the fast compressor otherwise from acceleration 3",
         ZERIDEZ_LZ4_FAST_OTHER,
         1,
         {"reference    plain block, fast 1..2: same bytes\n", "reference    plain block, fast 3..32: OTHER BYTES\n",
          "reference    sub-block chunk, fast 1..32: same bytes\n", "reference    plain block, HC 1..12: same bytes\n",
          StorePath + ": not used: another library's", "verdicts     none used: zeridez e verifies every chunk"},
         {"this library's"}},
        {"a dictionary call that keeps half the window",
         ZERIDEZ_LZ4_SHORT_WINDOW,
         1,
         {"reference    plain block, linked HC 1..12: OTHER BYTES\n",
          "reference    plain block, linked HC 1..12, contiguous dictionary: OTHER BYTES\n",
          StorePath + ": not used: another library's"},
         {"this library's"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fs::remove(Library);
        fs::create_symlink(Case.Library, Library);
        const TRunResult Doctor = Box.RunDb({"doctor"});
        EXPECT_EQ(Doctor.Status, Case.Status) << Doctor.Out;
        for (const std::string& Line : Case.Lines) EXPECT_NE(Doctor.Out.find(Line), std::string::npos) << Line;
        for (const std::string& Text : Case.Absent) EXPECT_EQ(Doctor.Out.find(Text), std::string::npos) << Text;
    }
    // A store that a stand-in (the last one bound) writes is of its identity:
    // zeridez e uses it, and doctor says so without calling it this library's.
    ASSERT_EQ(Box.RunDb({"add", Box.Dir() + "/mixed.bin"}).Status, 0);
    const TRunResult Own = Box.RunDb({"doctor"});
    EXPECT_NE(Own.Out.find(": of this library's identity, and zeridez e uses it; but this library makes other bytes"),
              std::string::npos)
        << Own.Out;
    EXPECT_EQ(Own.Out.find(": this library's:"), std::string::npos) << Own.Out;
    fs::remove(Library);
    fs::create_symlink(Real, Library);
    for (const auto& [Path, Content] : Tree(Box.DatabaseDir() + "/verdicts"))
        if (Path != StorePath) fs::remove(Path);

    // Stores that zeridez e passes over with the real library, and why.
    const std::string Bytes = Stores.begin()->second;
    struct TStoreCase {
        const char* Name;
        std::string File;  // below the verdicts directory
        std::string Content;
        std::string Why;
        uintmax_t Size = 0;  // if not 0, the file grown to this size (sparse)
    };
    const std::string StoreName = fs::path(StorePath).filename().string();
    const TStoreCase StoreCases[] = {
        {"a copy under another identity's name", std::string(64, 'a') + ".zlv", Bytes,
         ": not used: its name is not the identity inside it"},
        {"a store cut short", StoreName, Bytes.substr(0, Bytes.size() - 1),
         ": not used: size does not match its count of entries"},
        // Past any size a store is loaded at, whatever the reader calls it.
        {"a store of 8 GiB", StoreName, Bytes, ": not used: ", uintmax_t{8} << 30},
    };
    for (const TStoreCase& Case : StoreCases) {
        SCOPED_TRACE(Case.Name);
        const std::string Path = Box.DatabaseDir() + "/verdicts/" + Case.File;
        fixture::WriteFile(Path, TBytes(Case.Content.begin(), Case.Content.end()));
        if (Case.Size != 0) fs::resize_file(Path, Case.Size);
        const TRunResult Doctor = Box.RunDb({"doctor"});
        EXPECT_NE(Doctor.Out.find(Path + Case.Why), std::string::npos) << Doctor.Out;
        fixture::WriteFile(StorePath, TBytes(Bytes.begin(), Bytes.end()));
        if (Path != StorePath) fs::remove(Path);
    }
}

TEST(DbToolDoctor, SaysSoWhenSubBlocksAloneGiveOtherBytes) {
    // A library whose linked stream is liblz4's own but whose pieces are not:
    // the programs then compress sub-block chunks as one stream, which costs
    // time and not the containers, so doctor says so.  Its dictionary is
    // short, so blocks compressed after a dictionary come out other than
    // liblz4's: their vectors fail doctor.
    TSandbox Box(false);
    std::filesystem::create_symlink(ZERIDEZ_LZ4_SHORT_WINDOW, Box.Dir() + "/liblz4.so.1");
    const TRunResult Doctor = Box.RunDb({"doctor"});
    EXPECT_EQ(Doctor.Status, 1) << Doctor.Out;
    EXPECT_EQ(LinesWith(Doctor.Out, "reference    ", ": same bytes"), SettingFamilies() - 2) << Doctor.Out;
    EXPECT_EQ(LinesWith(Doctor.Out, "reference    ", "linked HC 1..12"), 2) << Doctor.Out;
    EXPECT_EQ(LinesWith(Doctor.Out, "reference    ", ": OTHER BYTES"), 2) << Doctor.Out;
    EXPECT_EQ(LinesWith(Doctor.Out, "pieces       ", ": OTHER BYTES than one stream"), 2) << Doctor.Out;
    EXPECT_NE(Doctor.Out.find("note         with this library zeridez compresses each sub-block chunk as one stream"),
              std::string::npos)
        << Doctor.Out;
}

}  // namespace
}  // namespace zeridez
