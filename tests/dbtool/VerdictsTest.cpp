// The verdict store as zeridez-db shows and writes it, run as users run it:
// list, check and doctor say whether zeridez uses each store, and why not;
// add merges only a store that its own compressions do not refute; and a
// forged store that vouches for chunks that do not rebuild costs `e` its
// time, never the input's bytes: its sample drops it, or, where the lie lies
// outside the sample, `d` refuses the row that does not rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "database/DatabaseReader.h"
#include "encoder/Verify.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;
using fixture::Compressible;
using fixture::Concat;
using fixture::Incompressible;
using fixture::TBytes;
using sandbox::TRunResult;
using sandbox::TSandbox;

std::string AsString(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The identity of the library beside zeridez, as doctor prints it.
TSha256 BoundIdentity(const TSandbox& Box) {
    const std::string Out = Box.RunDb({"doctor"}).Out;
    const std::string Mark = "identity     ";
    const size_t At = Out.find(Mark);
    TSha256 Identity{};
    EXPECT_NE(At, std::string::npos) << Out;
    if (At == std::string::npos) return Identity;
    for (size_t I = 0; I < Identity.size(); ++I)
        Identity[I] = static_cast<uint8_t>(std::stoi(Out.substr(At + Mark.size() + 2 * I, 2), nullptr, 16));
    return Identity;
}

// An entry for every record of the database below Box that the input
// Input holds, whatever the record's chunk does: what a forger writes.
// Offsets, if given, gets where each entry's chunk begins in Input.
std::vector<TVerdict> EntriesForEveryRecord(const TSandbox& Box, const TBytes& Input,
                                            std::vector<size_t>* Offsets = nullptr) {
    std::vector<TVerdict> Entries;
    for (const std::string& Path : ListDatabaseFiles(Box.DatabaseDir())) {
        const TDatabaseFile File = ReadDatabaseFile(Path);
        const TBytes Signature(File.Signature.begin(), File.Signature.end());
        const auto Start = std::search(Input.begin(), Input.end(), Signature.begin(), Signature.end());
        EXPECT_NE(Start, Input.end()) << Path;
        if (Start == Input.end()) continue;
        for (const TChunkRecord& Record : File.Records) {
            const uint8_t* Chunk = &*Start + Record.StartOffset;
            if (Offsets) Offsets->push_back(static_cast<size_t>(Chunk - Input.data()));
            Entries.push_back({Sha256(Chunk, static_cast<size_t>(Record.PackedSize)),
                               static_cast<uint8_t>(Record.ChunkType), Record.PackedSize, Record.UnpackedSize,
                               VerdictKept});
        }
    }
    return Entries;
}

void WriteStore(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    fs::create_directories(fs::path(Path).parent_path());
    fixture::WriteFile(Path, TBytes(Bytes.begin(), Bytes.end()));
}

// A frame of four 64 KiB blocks made by the fast compressor at acceleration
// 50: `lz4 --fast=50`.  None of its blocks rebuilds.
TBytes FastFrame() {
    return Concat(
        {Incompressible(700, 71),
         fixture::Frame(Compressible(4 * 65536, 72), {"fast 50", LZ4F_max64KB, false, false, false, false, 0, -49}),
         Incompressible(700, 73)});
}

// What zeridez-db says of a store file in a database of one input's
// streams, and whether check counts it as a warning.
struct TReportCase {
    const char* Name;
    // Writes the store file below Box's database: the sound one of the bound
    // library is given.
    std::function<std::string(const TSandbox& Box, const TSha256& Identity, const std::vector<TVerdict>& Sound)> Write;
    const char* Use;    // in list, check and doctor alike
    const char* Extra;  // in list and check too
    bool Warning;
};

class StoreReports : public ::testing::TestWithParam<TReportCase> {};

TEST_P(StoreReports, SayWhetherTheEncoderUsesTheStoreAndWhyNot) {
    const TReportCase& Case = GetParam();
    TSandbox Box;
    const TBytes Input =
        Concat({Incompressible(900, 80), fixture::Frame(Compressible(150000, 81)), Incompressible(900, 82)});
    const std::string Path = Box.Dir() + "/input.bin";
    fixture::WriteFile(Path, Input);
    ASSERT_EQ(Box.RunDb({"add", Path}).Status, 0);
    const TSha256 Identity = BoundIdentity(Box);
    fs::remove_all(Box.DatabaseDir() + "/" + VerdictDirectoryName);
    const std::vector<TVerdict> Sound = EntriesForEveryRecord(Box, Input);
    ASSERT_FALSE(Sound.empty());
    const std::string Store = Case.Write(Box, Identity, Sound);

    const TRunResult List = Box.RunDb({"list"});
    const TRunResult Check = Box.RunDb({"check"});
    const TRunResult Doctor = Box.RunDb({"doctor"});
    for (const TRunResult* Run : {&List, &Check, &Doctor})
        EXPECT_NE(Run->Out.find(Store + ": " + (Run == &Doctor ? "" : "verdicts: ")), std::string::npos) << Run->Out;
    for (const TRunResult* Run : {&List, &Check, &Doctor})
        EXPECT_NE(Run->Out.find(Case.Use), std::string::npos) << Run->Out;
    for (const TRunResult* Run : {&List, &Check}) EXPECT_NE(Run->Out.find(Case.Extra), std::string::npos) << Run->Out;
    EXPECT_NE(Check.Out.find(std::string(", 0 errors, ") + (Case.Warning ? "1" : "0") + " warnings"), std::string::npos)
        << Check.Out;
    EXPECT_EQ(Check.Status, 0);
    EXPECT_EQ(Doctor.Out.find("none used") == std::string::npos, std::string(Case.Use).starts_with("zeridez e uses"))
        << Doctor.Out;
}

std::string Sign(const TSandbox& Box, const TSha256& Named, const TSha256& Inside,
                 const std::vector<TVerdict>& Entries) {
    const std::string Path = VerdictStorePath(Box.DatabaseDir(), Named);
    WriteStore(Path, EncodeVerdictFile(Inside, TVerdictStore(Entries)));
    return Path;
}

TSha256 Other(TSha256 Identity) {
    Identity[0] ^= 0x5A;
    return Identity;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreReports,
    ::testing::Values(TReportCase{"ThisLibrarys",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      return Sign(Box, Id, Id, Sound);
                                  },
                                  "zeridez e uses it", "", false},
                      // A store that a library since replaced wrote.
                      TReportCase{"AnotherLibrarys",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      return Sign(Box, Other(Id), Other(Id), Sound);
                                  },
                                  "not used: another library's", "covers 3 of 3 records", true},
                      TReportCase{"NamedAfterThisLibraryHoldingAnothersIdentity",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      return Sign(Box, Id, Other(Id), Sound);
                                  },
                                  "not used: its name is not the identity inside it",
                                  "the encoder verifies every chunk", true},
                      TReportCase{"NamedAfterAnotherLibraryHoldingThisOnesIdentity",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      return Sign(Box, Other(Id), Id, Sound);
                                  },
                                  "not used: its name is not the identity inside it",
                                  "the encoder verifies every chunk", true},
                      TReportCase{"Damaged",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      const std::string Path = Sign(Box, Id, Id, Sound);
                                      std::vector<uint8_t> Bytes = EncodeVerdictFile(Id, TVerdictStore(Sound));
                                      Bytes[VerdictHeaderSize + 5] ^= 1;
                                      WriteStore(Path, Bytes);
                                      return Path;
                                  },
                                  "not used: damaged", "the encoder verifies every chunk", true},
                      // Sparse: no test writes a quarter of a GiB.
                      TReportCase{"TooLarge",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      const std::string Path = Sign(Box, Id, Id, Sound);
                                      fs::resize_file(Path, MostVerdictFileSize + 1);
                                      return Path;
                                  },
                                  "not used: too large to load", "the encoder verifies every chunk", true},
                      // Entries for streams no longer in the database.
                      TReportCase{"WithEntriesForNoRecord",
                                  [](const TSandbox& Box, const TSha256& Id, const std::vector<TVerdict>& Sound) {
                                      std::vector<TVerdict> Entries = Sound;
                                      Entries.push_back({Other(Id), ChunkPlainBlock, 77, 7777, VerdictKept});
                                      return Sign(Box, Id, Id, Entries);
                                  },
                                  "zeridez e uses it", "1 entry matches no record; zeridez e uses it", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The forged store of the report: `add --all` of a file none of whose chunks
// rebuilds, then a well-formed store of the bound library that vouches for
// every one.  `e` drops it at its first sample and keeps nothing, `d` gives
// the input back; `add` of the file then finds the store lying and writes it
// again from its own verdicts.
TEST(ForgedStore, CostsTheEncoderTimeNeverBytesAndAddDropsIt) {
    TSandbox Box;
    const TBytes Input = FastFrame();
    const std::string Path = Box.Dir() + "/fast50.lz4";
    fixture::WriteFile(Path, Input);
    ASSERT_EQ(Box.RunDb({"add", "--all", Path}).Status, 0);
    const std::vector<TVerdict> Forged = EntriesForEveryRecord(Box, Input);
    ASSERT_EQ(Forged.size(), 4u);
    const TSha256 Identity = BoundIdentity(Box);
    const std::string Store = VerdictStorePath(Box.DatabaseDir(), Identity);
    WriteStore(Store, EncodeVerdictFile(Identity, TVerdictStore(Forged)));
    EXPECT_NE(Box.RunDb({"check"}).Out.find("covers 4 of 4 records; zeridez e uses it"), std::string::npos);

    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    EXPECT_EQ(Encoded.Err, "");
    const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
    EXPECT_TRUE(Decoded.Out == AsString(Input));
    fixture::WriteFile(Box.Dir() + "/container", TBytes(Encoded.Out.begin(), Encoded.Out.end()));
    const TRunResult Stat = Box.RunDb({"stat", Box.Dir() + "/container"});
    const size_t Rows = Stat.Out.find("\nrows ");
    ASSERT_NE(Rows, std::string::npos) << Stat.Out;
    EXPECT_EQ(std::stoll(Stat.Out.substr(Rows + 6)), 0) << Stat.Out;

    const TRunResult Again = Box.RunDb({"add", Path});
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_NE(Again.Err.find(Store + " vouched for 4 chunks that do not rebuild with this library"), std::string::npos)
        << Again.Err;
    const TVerdictFile Written = ReadVerdictFile(Store);
    EXPECT_EQ(Written.Fault, "");
    EXPECT_TRUE(Written.Store.Empty());
}

// A store that tells the truth wherever the sample looks (the first row of
// each type, the rows SampledByDigest picks) and lies about one row it does
// not pick: `e` keeps that row on the store's word in a checked container,
// and `d` stops at it with status 217 and one line, having written the input
// up to the row and nothing of it or after it.
TEST(ForgedStore, ALieTheSampleMissesIsRefusedByTheDecoder) {
    TSandbox Box;
    const TBytes Honest =
        Concat({Incompressible(900, 74), fixture::Frame(Compressible(150000, 75)), Incompressible(900, 76)});
    const TBytes Fast = FastFrame();
    fixture::WriteFile(Box.Dir() + "/honest.lz4", Honest);
    fixture::WriteFile(Box.Dir() + "/fast50.lz4", Fast);
    ASSERT_EQ(Box.RunDb({"add", Box.Dir() + "/honest.lz4"}).Status, 0);
    const std::vector<TVerdict> Kept = EntriesForEveryRecord(Box, Honest);
    ASSERT_FALSE(Kept.empty());
    ASSERT_EQ(Box.RunDb({"add", "--all", Box.Dir() + "/fast50.lz4"}).Status, 0);
    fs::remove_all(Box.DatabaseDir() + "/" + VerdictDirectoryName);

    // The honest frame comes first, so its first row is the first of type 2.
    const TBytes Input = Concat({Honest, Fast});
    std::vector<size_t> Offsets;
    const std::vector<TVerdict> All = EntriesForEveryRecord(Box, Input, &Offsets);
    std::vector<TVerdict> Entries;
    size_t LieStart = 0;
    for (size_t I = 0; I < All.size(); ++I) {
        const bool Honestly =
            std::any_of(Kept.begin(), Kept.end(), [&](const TVerdict& Entry) { return Entry.Digest == All[I].Digest; });
        if (Honestly || (LieStart == 0 && !SampledByDigest(All[I].Digest))) {
            Entries.push_back(All[I]);
            if (!Honestly) LieStart = Offsets[I];
        }
    }
    ASSERT_EQ(Entries.size(), Kept.size() + 1) << "every chunk of the fast frame is a sample";
    ASSERT_GT(LieStart, Honest.size());
    const TSha256 Identity = BoundIdentity(Box);
    WriteStore(VerdictStorePath(Box.DatabaseDir(), Identity), EncodeVerdictFile(Identity, TVerdictStore(Entries)));

    const TRunResult Encoded = Box.Run({"e"}, AsString(Input));
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    EXPECT_EQ(Encoded.Err, "");
    fixture::WriteFile(Box.Dir() + "/container", TBytes(Encoded.Out.begin(), Encoded.Out.end()));
    const TRunResult Stat = Box.RunDb({"stat", Box.Dir() + "/container"});
    EXPECT_NE(Stat.Out.find("\nchecked                yes\n"), std::string::npos) << Stat.Out;
    EXPECT_NE(Stat.Out.find("\nrows                   " + std::to_string(Kept.size() + 1) + "\n"), std::string::npos)
        << Stat.Out;

    const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    EXPECT_EQ(Decoded.Status, 217);
    EXPECT_EQ(Decoded.Err, "zeridez: chunk " + std::to_string(Kept.size() + 1) +
                               " of block 1 does not rebuild with this LZ4 library\n");
    EXPECT_TRUE(Decoded.Out == AsString(Input).substr(0, LieStart))
        << Decoded.Out.size() << " bytes written, the lie begins at " << LieStart;
}

// add merges a sound store of its library with what it finds, and writes a
// store it could not use again from its own verdicts, saying why.
TEST(ForgedStore, AddMergesOnlyASoundStoreOfItsLibrary) {
    TSandbox Box;
    const TBytes First = Concat({Incompressible(900, 90), fixture::Frame(Compressible(150000, 91))});
    const TBytes Second = Concat({Incompressible(900, 92), fixture::Frame(Compressible(150000, 93))});
    fixture::WriteFile(Box.Dir() + "/first", First);
    fixture::WriteFile(Box.Dir() + "/second", Second);
    ASSERT_EQ(Box.RunDb({"add", Box.Dir() + "/first"}).Status, 0);
    const TSha256 Identity = BoundIdentity(Box);
    const std::string Store = VerdictStorePath(Box.DatabaseDir(), Identity);
    const size_t FirstEntries = ReadVerdictFile(Store).Store.Size();
    ASSERT_GT(FirstEntries, 0u);
    ASSERT_EQ(Box.RunDb({"add", Box.Dir() + "/second"}).Status, 0);
    const size_t Both = ReadVerdictFile(Store).Store.Size();
    EXPECT_GT(Both, FirstEntries);

    // Damaged: the next add keeps none of it.
    std::vector<uint8_t> Bytes = EncodeVerdictFile(Identity, ReadVerdictFile(Store).Store);
    Bytes[VerdictHeaderSize] ^= 1;
    WriteStore(Store, Bytes);
    const TRunResult Again = Box.RunDb({"add", Box.Dir() + "/second"});
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_NE(Again.Err.find(Store + " was not used (damaged"), std::string::npos) << Again.Err;
    EXPECT_EQ(ReadVerdictFile(Store).Store.Size(), Both - FirstEntries);
}

}  // namespace
}  // namespace zeridez
