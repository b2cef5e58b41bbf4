// zeridez-db against a world that says no: a database on a full disk or on a
// read-only file system, paths that are not what they must be, no zeridez or
// no LZ4 library beside it, standard output full.  Each ends with status 1 and
// one line naming what failed, and leaves no database file, whole or partial,
// that it did not finish.  The file systems are real mounts (a small tmpfs, a
// read-only bind mount), so these tests need the right to mount, as root has
// on the development machines and CI; without it they are skipped.  And two
// adds on one database at once, which must take turns.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/DatabaseLock.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

// A file system mounted at a fresh directory for the life of the object.
class TMount {
public:
    // A tmpfs of Kib KiB at Path.
    static TMount Tmpfs(const std::string& Path, int Kib) {
        fs::create_directories(Path);
        const std::string Options = "size=" + std::to_string(Kib) + "k";
        return TMount(Path, ::mount("tmpfs", Path.c_str(), "tmpfs", 0, Options.c_str()) == 0);
    }
    // Path itself, bound read-only over itself.
    static TMount ReadOnly(const std::string& Path) {
        fs::create_directories(Path);
        const bool Bound = ::mount(Path.c_str(), Path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        TMount Mount(Path, Bound);
        // A bind mount takes the read-only flag only when mounted again.
        if (Bound && ::mount(nullptr, Path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(Path.c_str(), MNT_DETACH);
            Mount.FMounted = false;
        }
        return Mount;
    }
    TMount(TMount&& Other) noexcept : FPath(Other.FPath), FMounted(Other.FMounted) { Other.FMounted = false; }
    ~TMount() {
        if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }

private:
    TMount(std::string Path, bool Mounted) : FPath(std::move(Path)), FMounted(Mounted) {}
    std::string FPath;
    bool FMounted;
};

// Every file below Directory.
std::vector<std::string> FilesBelow(const std::string& Directory) {
    std::vector<std::string> Files;
    std::error_code Error;
    for (fs::recursive_directory_iterator It(Directory, Error), End; !Error && It != End; It.increment(Error))
        if (!It->is_directory()) Files.push_back(It->path().string());
    return Files;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
}

// A file with one LZ4 frame that add keeps.
fixture::TBytes InputBytes() {
    return fixture::Concat(
        {fixture::Frame(fixture::Compressible(300000, 1), {"", LZ4F_max64KB}), fixture::Incompressible(600, 2)});
}

std::string PutInput(const TSandbox& Box) {
    const std::string Path = Box.Dir() + "/in.bin";
    fixture::WriteFile(Path, InputBytes());
    return Path;
}

TEST(DbToolFaults, DatabaseThatCannotBeWritten) {
    struct TCase {
        const char* Name;
        bool ReadOnly;
        bool DatabaseThere;   // the database directory is there before the mount
        const char* Message;  // the one line starts with it
        const char* Reason;   // and ends with it
    };
    const TCase Cases[] = {
        {"full disk", false, false, "zeridez-db: cannot write ", ": No space left on device\n"},
        {"read-only", true, false, "zeridez-db: cannot create directory ", ": Read-only file system\n"},
        {"read-only, the database there", true, true, "zeridez-db: cannot create a file in ",
         ": Read-only file system\n"},
    };
    for (const TCase& C : Cases) {
        TSandbox Box;
        const std::string Input = PutInput(Box);
        const std::string Mounted = Box.Dir() + "/mounted";
        if (C.DatabaseThere) fs::create_directories(Mounted + "/db");
        TMount Mount = C.ReadOnly ? TMount::ReadOnly(Mounted) : TMount::Tmpfs(Mounted, 256);
        if (!Mount.Mounted()) GTEST_SKIP() << "cannot mount here (needs root): " << std::strerror(errno);
        if (!C.ReadOnly) {
            // Fill the disk: the database directory can still be made, its file not.
            std::ofstream Filler(Mounted + "/filler", std::ios::binary);
            const std::string Block(65536, 'f');
            while (Filler.write(Block.data(), static_cast<std::streamsize>(Block.size()))) {
            }
        }
        const std::string Database = Mounted + "/db";
        const TRunResult Add = Box.RunDb({"add", "--db", Database, Input});
        EXPECT_EQ(Add.Status, 1) << C.Name;
        EXPECT_EQ(Add.Err.rfind(C.Message, 0), 0u) << C.Name << ": " << Add.Err;
        EXPECT_TRUE(Add.Err.ends_with(C.Reason)) << C.Name << ": " << Add.Err;
        EXPECT_EQ(Add.Err.find('\n'), Add.Err.size() - 1) << C.Name << ": not one line: " << Add.Err;
        EXPECT_TRUE(FilesBelow(Database).empty()) << C.Name << ": left " << FilesBelow(Database).front();
    }
}

TEST(DbToolFaults, PathsThatAreNotWhatTheyMustBe) {
    struct TCase {
        const char* Name;
        // Prepares the sandbox; gives add's arguments and the line it must print.
        std::function<std::pair<std::vector<std::string>, std::string>(const TSandbox&, const std::string&)> Set;
    };
    const TCase Cases[] = {
        {"a directory to add",
         [](const TSandbox& Box, const std::string&) {
             return std::pair{std::vector<std::string>{"add", Box.Dir()}, "not a regular file: " + Box.Dir()};
         }},
        {"a device to add",
         [](const TSandbox&, const std::string&) {
             return std::pair{std::vector<std::string>{"add", "/dev/null"},
                              std::string("not a regular file: /dev/null")};
         }},
        {"a file as the database",
         [](const TSandbox&, const std::string& Input) {
             return std::pair{std::vector<std::string>{"add", "--db", Input, Input},
                              "cannot create directory " + Input + ": Not a directory"};
         }},
        {"a directory where the database file goes",
         [](const TSandbox& Box, const std::string& Input) {
             // The file's name comes from its bytes: a first add elsewhere tells it.
             const std::string Probe = Box.Dir() + "/probe";
             EXPECT_EQ(Box.RunDb({"add", "--db", Probe, Input}).Status, 0);
             std::string Name;
             for (const auto& Entry : fs::directory_iterator(Probe))
                 if (Entry.path().extension() == ".zlm") Name = Entry.path().filename().string();
             fs::remove_all(Probe);
             const std::string Taken = Box.DatabaseDir() + "/" + Name;
             fs::create_directories(Taken + "/inside");
             return std::pair{std::vector<std::string>{"add", Input},
                              "cannot write " + Taken + ": a different file of that name is in the way"};
         }},
    };
    for (const TCase& C : Cases) {
        TSandbox Box;
        const std::string Input = PutInput(Box);
        const auto [Arguments, Line] = C.Set(Box, Input);
        const TRunResult Add = Box.RunDb(Arguments);
        EXPECT_EQ(Add.Status, 1) << C.Name;
        EXPECT_EQ(Add.Err, "zeridez-db: " + Line + "\n") << C.Name;
        EXPECT_TRUE(FilesBelow(Box.DatabaseDir()).empty()) << C.Name << ": left " << FilesBelow(Box.DatabaseDir())[0];
        EXPECT_TRUE(fixture::Text(InputBytes()) == ReadAll(Input)) << C.Name << ": the input changed";
    }
}

TEST(DbToolFaults, WithoutWhatLiesBesideIt) {
    {
        TSandbox Box;
        fs::remove(Box.Executable());
        const TRunResult List = Box.RunDb({"list"});
        EXPECT_EQ(List.Status, 1);
        EXPECT_EQ(List.Err, "zeridez-db: no zeridez beside this program in " + Box.Dir() +
                                "/; give the database with --db DIR\n");
    }
    TSandbox Box(false);
    const TRunResult Add = Box.RunDb({"add", PutInput(Box)});
    EXPECT_EQ(Add.Status, 1);
    EXPECT_EQ(Add.Err, "zeridez-db: cannot load liblz4.so.1 from " + Box.Dir() + "/\n");
    EXPECT_TRUE(FilesBelow(Box.DatabaseDir()).empty());
}

TEST(DbToolFaults, OutputThatCannotTakeBytes) {
    TSandbox Box;
    const std::string Input = PutInput(Box);
    ASSERT_EQ(Box.RunDb({"add", Input}).Status, 0);
    const TRunResult Encoded = Box.Run({"e"}, fixture::Text(InputBytes()));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    TRunOptions Full;
    Full.OutputFile = "/dev/full";
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Input;
        int Status;
        const char* Err;  // empty: any report
    };
    const TCase Cases[] = {
        {{"list"}, "", 1, "zeridez-db: cannot write to standard output\n"},
        {{"stat"}, Encoded.Out, 1, "zeridez-db: cannot write to standard output\n"},
        // add reports on standard error alone: a full standard output is none of its business.
        {{"add", Input}, "", 0, ""},
    };
    for (const TCase& C : Cases) {
        const TRunResult Run = Box.RunDb(C.Arguments, C.Input, Full);
        EXPECT_EQ(Run.Status, C.Status) << C.Arguments[0] << ": " << Run.Err;
        if (*C.Err) {
            EXPECT_EQ(Run.Err, C.Err) << C.Arguments[0];
        }
    }
}

// Every file below Directory by its path from there, with its bytes.
std::map<std::string, std::string> Tree(const std::string& Directory) {
    std::map<std::string, std::string> Files;
    for (const std::string& Path : FilesBelow(Directory)) Files[Path.substr(Directory.size())] = ReadAll(Path);
    return Files;
}

// How many runs wait for the flock on the file at Path, as /proc/locks
// shows them; none where it cannot be read.
std::optional<int> WaitingOn(const std::string& Path) {
    struct stat Status {};
    std::ifstream Locks("/proc/locks");
    if (::stat(Path.c_str(), &Status) != 0 || !Locks) return std::nullopt;
    // "1: -> FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the file is the
    // inode after the device.
    const std::string Inode = ":" + std::to_string(Status.st_ino) + " ";
    int Waiting = 0;
    for (std::string Line; std::getline(Locks, Line);)
        if (Line.find("-> FLOCK") != std::string::npos && Line.find(Inode) != std::string::npos) ++Waiting;
    return Waiting;
}

// Two adds at once on inputs whose streams share a signature: the test holds
// the database's lock until both wait for it, so that they start together.
// Each says once that it waits, and they leave the database (files, sidecars
// and verdict store) that the two leave one after the other, in one order or
// the other.
TEST(DbToolFaults, TwoAddsAtOnceTakeTurns) {
    TSandbox Box;
    const fixture::TBytes Shared = fixture::Compressible(3 * 65536, 80);
    const auto Version = [&](uint32_t Seed) {
        return fixture::Concat(
            {fixture::Frame(fixture::Concat({Shared, fixture::Compressible(2 * 65536, Seed)}), {"", LZ4F_max64KB}),
             fixture::Incompressible(600, Seed + 1)});
    };
    const std::string One = Box.Dir() + "/v1.lz4";
    const std::string Other = Box.Dir() + "/v2.lz4";
    fixture::WriteFile(One, Version(81));
    fixture::WriteFile(Other, Version(83));
    std::vector<std::map<std::string, std::string>> InTurn;
    for (const auto& [First, Second] : {std::pair{One, Other}, std::pair{Other, One}}) {
        const std::string Database = Box.Dir() + "/in-turn" + std::to_string(InTurn.size());
        for (const std::string& Input : {First, Second}) {
            const TRunResult Add = Box.RunDb({"add", "--db", Database, Input});
            ASSERT_EQ(Add.Status, 0) << Add.Err;
        }
        InTurn.push_back(Tree(Database));
    }
    // The same signature: the second of each pair was cut against the first.
    ASSERT_GT(InTurn[0].size(), 4u);

    const std::string Database = Box.Dir() + "/at-once";
    fs::create_directories(Database);
    const std::string LockFile = Database + "/" + DatabaseLockName;
    std::optional<TDatabaseLock> Held(std::in_place, Database, [] {});
    TRunResult Runs[2];
    std::thread Adds[2];
    for (int I = 0; I < 2; ++I)
        Adds[I] = std::thread([&, I] { Runs[I] = Box.RunDb({"add", "--db", Database, I == 0 ? One : Other}); });
    // A guard against a hang, not a measure: the two are waiting long before.
    for (int Poll = 0; Poll < 6000 && WaitingOn(LockFile).value_or(2) < 2; ++Poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::optional<int> Waiting = WaitingOn(LockFile);
    Held.reset();
    for (std::thread& Add : Adds) Add.join();
    if (!Waiting) GTEST_SKIP() << "/proc/locks cannot be read here";
    EXPECT_EQ(*Waiting, 2);
    const std::string Said = "zeridez-db: waiting for another zeridez-db add on " + Database + "\n";
    for (const TRunResult& Run : Runs) {
        EXPECT_EQ(Run.Status, 0) << Run.Err;
        EXPECT_EQ(Run.Err.rfind(Said, 0), 0u) << Run.Err;
        EXPECT_EQ(Run.Err.find(Said, Said.size()), std::string::npos) << "said twice: " << Run.Err;
    }
    const auto AtOnce = Tree(Database);
    EXPECT_TRUE(AtOnce == InTurn[0] || AtOnce == InTurn[1]) << AtOnce.size() << " files";
    EXPECT_FALSE(fs::exists(LockFile));
}

}  // namespace
}  // namespace zeridez
