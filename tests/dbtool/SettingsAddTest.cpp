// `add` on streams made at every setting in common use: each stream's setting
// is found, every block that setting rebuilds is kept with its type, and the
// stream goes into a `.zlx` file (level 12 alone stays in `.zlm` files).
// Repeats: a stream the input holds twice, or any with --repeat, is a `.zlx`
// file with the repeat flag.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;
using fixture::Compressible;
using fixture::Concat;
using fixture::TBytes;

// The database files below Directory with their bytes, sidecars and verdict
// stores left out.
std::map<std::string, std::string> DatabaseFiles(const std::string& Directory) {
    std::map<std::string, std::string> Files;
    std::error_code Error;
    for (fs::recursive_directory_iterator It(Directory, Error), End; !Error && It != End; It.increment(Error)) {
        const std::string Path = It->path().string();
        if (!It->is_regular_file() || Path.ends_with(".from") || Path.ends_with(".zlv")) continue;
        std::ifstream File(Path, std::ios::binary);
        Files[Path] = std::string(std::istreambuf_iterator<char>(File), {});
    }
    return Files;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
}

// The types of a database file's records (a `.zlx` file of version 2 has a
// second type byte, shown as 0x1F00 + it behind the escape); with Linked, a
// linked block's dictionary handed over either way counts as separate (the
// library makes the same bytes both ways for many blocks, and either
// rebuilds them).
std::vector<TTypeCode> RecordTypes(const std::string& Bytes, bool Linked = false) {
    const bool Zlx = Bytes.starts_with("ZLX");
    const size_t Head = Zlx ? 8 + 512 : 512;
    const size_t Size = Zlx && Bytes[3] == 2 ? 14 : 13;
    std::vector<TTypeCode> Types;
    for (size_t At = Head; At + Size <= Bytes.size(); At += Size) {
        const auto Type = static_cast<uint8_t>(Bytes[At + 12]);
        if (Size == 14 && Type == EscapeType) {
            Types.push_back(EscapedType(static_cast<uint8_t>(Bytes[At + 13])));
            continue;
        }
        Types.push_back(Linked && (Type & 0xE0) == 0xA0 ? static_cast<uint8_t>(Type - 0x20) : Type);
    }
    return Types;
}

// A frame of independent 256 KiB blocks at level 12 with
// favor-decompression-speed, which only the frame API sets.
TBytes FavorDecSpeedFrame(const TBytes& Plain) {
    LZ4F_preferences_t Preferences{};
    Preferences.frameInfo.blockSizeID = LZ4F_max256KB;
    Preferences.frameInfo.blockMode = LZ4F_blockIndependent;
    Preferences.compressionLevel = 12;
    Preferences.favorDecSpeed = 1;
    TBytes Out(LZ4F_compressFrameBound(Plain.size(), &Preferences));
    const size_t Size = LZ4F_compressFrame(Out.data(), Out.size(), Plain.data(), Plain.size(), &Preferences);
    if (LZ4F_isError(Size)) throw std::runtime_error("LZ4F_compressFrame failed");
    Out.resize(Size);
    return Out;
}

// A legacy frame whose blocks are made at each level of Levels in turn; a
// level below 1 is the fast compressor at acceleration 1 - level.
TBytes MixedLegacyFrame(const std::vector<int>& Levels) {
    TBytes Out;
    fixture::PutLe32(Out, 0x184C2102u);
    for (size_t I = 0; I < Levels.size(); ++I) {
        const TBytes Plain = Compressible(90000, static_cast<unsigned>(60 + I));
        TBytes Block;
        if (Levels[I] >= 1) {
            Block = fixture::PlainBlock(Plain, Levels[I]);
        } else {
            Block.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(Plain.size()))));
            const int Made =
                LZ4_compress_fast(reinterpret_cast<const char*>(Plain.data()), reinterpret_cast<char*>(Block.data()),
                                  static_cast<int>(Plain.size()), static_cast<int>(Block.size()), 1 - Levels[I]);
            Block.resize(static_cast<size_t>(Made));
        }
        fixture::PutLe32(Out, static_cast<uint32_t>(Block.size()));
        Out.insert(Out.end(), Block.begin(), Block.end());
    }
    return Out;
}

// One sub-block chunk holding a single level-9 sub-block.
TBytes SubBlockRunAtLevel9() {
    const TBytes Plain = Compressible(50000, 70);
    const TBytes Block = fixture::PlainBlock(Plain, 9);
    TBytes Run;
    fixture::PutLe32(Run, static_cast<uint32_t>(Block.size() + SubBlockHeaderSize));
    fixture::PutLe32(Run, static_cast<uint32_t>(Plain.size()));
    Run.insert(Run.end(), Block.begin(), Block.end());
    return Run;
}

TEST(SettingsAdd, EverySettingFamilyIsFoundAndEveryBlockItRebuildsKept) {
    const TBytes Plain = Compressible(300000, 50);
    using M = fixture::TFrameMode;
    struct TCase {
        const char* Name;
        TBytes Stream;
        int Chunks;
        int Kept;
        std::string Setting;           // the -v line's name of the stream's setting
        std::vector<TTypeCode> Types;  // of the records, in order
        std::string Reason;            // of what is not kept, if anything
        bool Zlx = true;
    };
    const std::vector<TCase> Cases = {
        {"lz4 -1", fixture::Frame(Plain, M{"", LZ4F_max64KB, false, false, false, false, 0, 1}), 5, 5, "fast 1",
         std::vector<TTypeCode>(5, 0xC0), ""},
        {"lz4 --fast=4", fixture::Frame(Plain, M{"", LZ4F_max64KB, false, false, false, false, 0, -4}), 5, 5, "fast 5",
         std::vector<TTypeCode>(5, 0xC4), ""},
        {"lz4 -9",
         fixture::Frame(Plain, M{"", LZ4F_max256KB, false, false, false, false, 0, 9}),
         2,
         2,
         "HC 9",
         {0x29, 0x29},
         ""},
        {"lz4 -12 --favor-decSpeed",
         FavorDecSpeedFrame(Plain),
         2,
         2,
         "HC 12, favor decompression speed",
         {0x6C, 0x6C},
         ""},
        // The first block on its own, the others after the plain bytes
        // before them.
        {"lz4 -9 -BD",
         fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, false, 0, 9}),
         5,
         5,
         "HC 9",
         {0x29, 0x89, 0x89, 0x89, 0x89},
         ""},
        // The first block from a fresh stream, the others replayed after
        // it in one buffer, as the frame API compresses a frame handed whole.
        {"frame API, linked, level 1",
         fixture::Frame(fixture::Varied(600000, 51), M{"", LZ4F_max256KB, true, false, false, false, 0, 1}),
         3,
         3,
         "fast 1, fresh stream",
         {0x10, EscapedType(0x20), EscapedType(0x20)},
         ""},
        // At an acceleration no fresh-stream type names, the first block is
        // the one-shot call's and no replay starts from it.
        {"frame API, linked, acceleration 21",
         fixture::Frame(Compressible(600000, 51), M{"", LZ4F_max256KB, true, false, false, false, 0, -20}),
         3,
         1,
         "fast 21",
         {0xD4},
         "2 linked, fast level: cannot be rebuilt"},
        {"lz4 -l -9", fixture::LegacyFrame({Plain}, 9), 1, 1, "HC 9", {0x29}, ""},
        {"a sub-block run at level 9", SubBlockRunAtLevel9(), 1, 1, "HC 9", {0x49}, ""},
        {"a stream of mixed settings",
         MixedLegacyFrame({9, 4, 12, 0, 9}),
         5,
         5,
         "HC 9",
         {0x29, 0x24, ChunkPlainBlock, 0xC0, 0x29},
         ""},
        {"lz4 -12",
         fixture::Frame(Plain, M{"", LZ4F_max256KB}),
         2,
         2,
         "HC 12",
         {ChunkPlainBlock, ChunkPlainBlock},
         "",
         false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        sandbox::TSandbox Box;
        const std::string Path = Box.Dir() + "/in.bin";
        fixture::WriteFile(Path,
                           Concat({fixture::Incompressible(300, 1), Case.Stream, fixture::Incompressible(600, 2)}));
        const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
        ASSERT_EQ(Add.Status, 0) << Add.Err;
        EXPECT_NE(Add.Err.find(std::to_string(Case.Chunks) + " chunks, " + std::to_string(Case.Kept) + " kept"),
                  std::string::npos)
            << Add.Err;
        // Version 2 only where a record needs the second type byte; the -v
        // line names the setting of replayed blocks after the first one's.
        const bool Escapes = std::any_of(Case.Types.begin(), Case.Types.end(), Escaped);
        EXPECT_NE(Add.Err.find(", " + Case.Setting + (Escapes ? ", then " : " -> ")), std::string::npos) << Add.Err;
        if (!Case.Reason.empty()) {
            EXPECT_NE(Add.Err.find(Case.Reason), std::string::npos) << Add.Err;
        }
        const auto Files = DatabaseFiles(Box.DatabaseDir());
        ASSERT_EQ(Files.size(), 1u);
        const auto& [Name, Bytes] = *Files.begin();
        EXPECT_TRUE(Name.ends_with(Case.Zlx ? ".zlx" : ".zlm")) << Name;
        EXPECT_EQ(Bytes.starts_with(std::string(Escapes ? "ZLX\2\0\0\0\0" : "ZLX\1\0\0\0\0", 8)), Case.Zlx);
        EXPECT_EQ(RecordTypes(Bytes, true), Case.Types);
        EXPECT_NE(Box.RunDb({"check"}).Out.find("1 database files, 0 errors, 0 warnings"), std::string::npos);
        // The encoder keeps exactly what add counted, and the decoder gives
        // the input back.
        const std::string Input = ReadFile(Path);
        const sandbox::TRunResult Encoded = Box.Run({"e"}, Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        const sandbox::TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
        EXPECT_NE(Stat.Out.find("\nrows                   " + std::to_string(Case.Kept) + "\n"), std::string::npos)
            << Stat.Out;
        // A marked container's rows are counted by setting; the verdict
        // store that add leaves makes every container here a checked one.
        EXPECT_NE(Stat.Out.find("row settings           "), std::string::npos) << Stat.Out;
        if (Case.Zlx) {
            EXPECT_NE(Stat.Out.find(Case.Setting), std::string::npos) << Stat.Out;
        }
        const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
        ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
        EXPECT_TRUE(Decoded.Out == Input);
    }
}

// Linked fast frames of 2 MiB in 64 KiB blocks, as the frame API writes them
// handed whole and as the lz4 tool writes them: add keeps every block, the
// later ones replayed, in a .zlx file of version 2; the encoder keeps the
// same rows, and the decoder rebuilds them.
TEST(SettingsAdd, LinkedFastFramesAreKeptReplayedAndRoundTrip) {
    using M = fixture::TFrameMode;
    const TBytes Plain = fixture::Varied((size_t{2} << 20) + 4321, 60);
    // Block 5 of random bytes, which both store.
    TBytes Mixed = Plain;
    const TBytes Random = fixture::Incompressible(64 << 10, 63);
    std::copy(Random.begin(), Random.end(), Mixed.begin() + 5 * (64 << 10));
    const struct {
        const char* Name;
        TBytes Stream;
        std::string Later;     // the later blocks' setting
        std::string Settings;  // of the records and rows, as list and stat name them
    } Cases[] = {
        {"frame API, level 0", fixture::Frame(Plain, M{"", LZ4F_max64KB, true, false, false, true, 0, 0}),
         "fast 1, replayed", "fast 1, fresh stream 1, fast 1, replayed 32"},
        {"lz4 -1 -BD -B4", fixture::Lz4Tool(Plain, "-1 -BD -B4"), "fast 1, replayed in block buffers",
         "fast 1, fresh stream 1, fast 1, replayed in block buffers 32"},
        {"frame API, a stored block", fixture::Frame(Mixed, M{"", LZ4F_max64KB, true, false, false, false, 0, 0}),
         "fast 1, replayed", "fast 1, fresh stream 1, stored block 1, fast 1, replayed 31"},
        {"lz4 -1 -BD -B4, a stored block", fixture::Lz4Tool(Mixed, "-1 -BD -B4"), "fast 1, replayed in block buffers",
         "fast 1, fresh stream 1, stored block 1, fast 1, replayed in block buffers 31"},
    };
    const std::string Chunks = std::to_string(Plain.size() / (64 << 10) + 1);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        sandbox::TSandbox Box;
        const std::string Path = Box.Dir() + "/in.bin";
        fixture::WriteFile(Path,
                           Concat({fixture::Incompressible(300, 61), Case.Stream, fixture::Incompressible(600, 62)}));
        const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
        ASSERT_EQ(Add.Status, 0) << Add.Err;
        EXPECT_NE(Add.Err.find(Chunks + " chunks, " + Chunks + " kept; 1 database file"), std::string::npos) << Add.Err;
        EXPECT_NE(Add.Err.find(", fast 1, fresh stream, then " + Case.Later + " -> "), std::string::npos) << Add.Err;
        const auto Files = DatabaseFiles(Box.DatabaseDir());
        ASSERT_EQ(Files.size(), 1u);
        EXPECT_TRUE(Files.begin()->second.starts_with(std::string("ZLX\2\0\0\0\0", 8)));
        const sandbox::TRunResult List = Box.RunDb({"list"});
        EXPECT_NE(List.Out.find("  settings " + Case.Settings + "  "), std::string::npos) << List.Out;
        const sandbox::TRunResult Check = Box.RunDb({"check"});
        EXPECT_NE(Check.Out.find("1 database files, 0 errors, 0 warnings"), std::string::npos) << Check.Out;
        const std::string Input = ReadFile(Path);
        const sandbox::TRunResult Encoded = Box.Run({"e"}, Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        const sandbox::TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
        EXPECT_NE(Stat.Out.find("\nrows                   " + Chunks + "\n"), std::string::npos) << Stat.Out;
        EXPECT_NE(Stat.Out.find("row settings           " + Case.Settings + "\n"), std::string::npos) << Stat.Out;
        const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
        ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
        EXPECT_TRUE(Decoded.Out == Input);
    }
}

TEST(SettingsAdd, RepeatsAreWrittenToBeUsedWhereverTheyOccur) {
    const TBytes Frame = fixture::Frame(Compressible(200000, 80), {"", LZ4F_max64KB});
    const TBytes Noise = fixture::Incompressible(700, 81);
    const std::string Repeat("ZLX\1\1\0\0\0", 8);
    {
        SCOPED_TRACE("the same frame twice in one input");
        sandbox::TSandbox Box;
        const std::string Path = Box.Dir() + "/twice.bin";
        fixture::WriteFile(Path, Concat({Noise, Frame, Noise, Frame, Noise}));
        const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
        ASSERT_EQ(Add.Status, 0) << Add.Err;
        EXPECT_NE(Add.Err.find("8 chunks, 8 kept; 1 copy of a stream, kept with it; 1 database file"),
                  std::string::npos)
            << Add.Err;
        EXPECT_NE(Add.Err.find("used at every place it occurs"), std::string::npos) << Add.Err;
        const auto Files = DatabaseFiles(Box.DatabaseDir());
        ASSERT_EQ(Files.size(), 1u);
        EXPECT_TRUE(Files.begin()->first.ends_with(".zlx"));
        EXPECT_TRUE(Files.begin()->second.starts_with(Repeat));
        EXPECT_EQ(RecordTypes(Files.begin()->second), std::vector<TTypeCode>(4, ChunkPlainBlock));
        // Both copies are kept, and the container shrinks under xz as the
        // input does not.
        const std::string Input = ReadFile(Path);
        const sandbox::TRunResult Encoded = Box.Run({"e"}, Input);
        ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
        const sandbox::TRunResult Stat = Box.RunDb({"stat"}, Encoded.Out);
        EXPECT_NE(Stat.Out.find("\nrows                   8\n"), std::string::npos) << Stat.Out;
        const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
        EXPECT_TRUE(Decoded.Out == Input);
    }
    {
        SCOPED_TRACE("--repeat, after the stream was added without it");
        sandbox::TSandbox Box;
        const std::string Path = Box.Dir() + "/once.bin";
        fixture::WriteFile(Path, Concat({Noise, Frame, Noise}));
        ASSERT_EQ(Box.RunDb({"add", Path}).Status, 0);
        ASSERT_TRUE(DatabaseFiles(Box.DatabaseDir()).begin()->first.ends_with(".zlm"));
        const sandbox::TRunResult Add = Box.RunDb({"add", "--repeat", Path});
        ASSERT_EQ(Add.Status, 0) << Add.Err;
        // The same stream is never there twice: the repeat replaces it.
        const auto Files = DatabaseFiles(Box.DatabaseDir());
        ASSERT_EQ(Files.size(), 1u);
        EXPECT_TRUE(Files.begin()->first.ends_with(".zlx"));
        EXPECT_TRUE(Files.begin()->second.starts_with(Repeat));
        // Added again without --repeat, the repeat serves it.
        const sandbox::TRunResult Again = Box.RunDb({"add", Path});
        EXPECT_NE(Again.Err.find("; 0 database files"), std::string::npos) << Again.Err;
        EXPECT_EQ(DatabaseFiles(Box.DatabaseDir()), Files);
        const sandbox::TRunResult Check = Box.RunDb({"check"});
        EXPECT_NE(Check.Out.find("1 database files, 0 errors, 0 warnings"), std::string::npos) << Check.Out;
    }
}

TEST(SettingsAdd, ListNamesSettingsAndCheckNamesWhatTheEncoderPassesOver) {
    sandbox::TSandbox Box;
    const std::string Path = Box.Dir() + "/in.bin";
    fixture::WriteFile(
        Path, Concat({fixture::Frame(Compressible(300000, 90), {"", LZ4F_max256KB, false, false, false, false, 0, 9}),
                      fixture::Incompressible(600, 91)}));
    ASSERT_EQ(Box.RunDb({"add", "--repeat", Path}).Status, 0);
    const sandbox::TRunResult List = Box.RunDb({"list"});
    EXPECT_NE(List.Out.find("  other 2  packed "), std::string::npos) << List.Out;
    EXPECT_NE(List.Out.find("  settings HC 9 2  repeat  from "), std::string::npos) << List.Out;

    const auto Bytes = [](const std::string& Text) { return TBytes(Text.begin(), Text.end()); };
    // A .zlx file of a version to come, and ones with records of each
    // version that name no setting: the escape alone in version 1, a second
    // type byte after a type that takes none or the escape before no
    // setting in version 2.  A version-2 record behind the escape is named.
    const std::string Signature(512, 's');
    const std::string Sizes("\0\0\0\0\x10\0\0\0\x08\0\0\0", 12);
    const struct {
        const char* Name;
        char Version;
        std::string Type;  // the record's type bytes
        const char* Check;
        const char* List;
    } Files[] = {
        {"escape-v1", 1, "\x1F", "record 0: unknown chunk type 31; the chunk stays packed", "unknown type 31 1"},
        {"second-byte", 2, std::string("\x10\x05", 2),
         "record 0: unknown chunk type 16 5 (a second type byte after a type that takes none); the chunk stays packed",
         "unknown type 16 5 1"},
        {"escape-nothing", 2, std::string("\x1F\x00", 2), "record 0: unknown chunk type 31 0; the chunk stays packed",
         "unknown type 31 0 1"},
        {"replayed", 2, std::string("\x1F\x41", 2), nullptr, "settings fast 2, replayed in block buffers 1"},
        {"fresh-v2", 2, std::string("\x10\x00", 2), nullptr, "settings fast 1, fresh stream 1"},
    };
    fixture::WriteFile(Box.DatabaseDir() + "/later.zlx", Bytes(std::string("ZLX\3\0\0\0\0", 8) + Signature));
    for (const auto& File : Files)
        fixture::WriteFile(
            Box.DatabaseDir() + "/" + File.Name + ".zlx",
            Bytes(std::string("ZLX", 3) + File.Version + std::string("\0\0\0\0", 4) + Signature + Sizes + File.Type));
    const sandbox::TRunResult Check = Box.RunDb({"check"});
    const sandbox::TRunResult Listed = Box.RunDb({"list"});
    EXPECT_NE(Check.Out.find("/later.zlx: skipped: unknown version 3\n"), std::string::npos) << Check.Out;
    EXPECT_NE(Listed.Out.find("/later.zlx  skipped: unknown version 3"), std::string::npos) << Listed.Out;
    for (const auto& File : Files) {
        SCOPED_TRACE(File.Name);
        const std::string Written = Box.DatabaseDir() + "/" + File.Name + ".zlx";
        if (File.Check) {
            EXPECT_NE(Check.Out.find(Written + ": " + File.Check + "\n"), std::string::npos) << Check.Out;
        } else {
            EXPECT_EQ(Check.Out.find(Written + ": "), std::string::npos) << Check.Out;
        }
        const size_t Line = Listed.Out.find(Written + "  ");
        ASSERT_NE(Line, std::string::npos) << Listed.Out;
        EXPECT_NE(Listed.Out.substr(Line, Listed.Out.find('\n', Line) - Line).find(File.List), std::string::npos)
            << Listed.Out;
    }
    EXPECT_EQ(Check.Out.find("its path has no"), std::string::npos) << Check.Out;
}

}  // namespace
}  // namespace zeridez
