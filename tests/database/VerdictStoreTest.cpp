// The verdict store file: what it writes reads back; it lives where the
// stream database's loader never looks; what cannot be a sound store (a FIFO
// under its name, a file named after another identity than the one inside)
// is a fault, never a hang or a stream; and a loaded store costs no more
// memory than its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/VerdictStore.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TTempDirectory;

// Every byte of the digest is Value, so two different values give two different identities, and
// Filled(3) sorts before Filled(9).
TSha256 Filled(uint8_t Value) {
    TSha256 Digest;
    Digest.fill(Value);
    return Digest;
}

// The store's parent directory is made first, because a fresh temporary directory has none.
// create_directories accepts one that is already there, so a test may call this repeatedly.
void WriteStore(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    fixture::WriteFile(Path, fixture::TBytes(Bytes.begin(), Bytes.end()));
}

TEST(VerdictStore, ReadsBackSortedWithEachKeyOnce) {
    const TVerdict Late{Filled(9), 2, 100, 400, VerdictKept};
    // 0x30000 is 196608, more than 16 bits hold, so reading it back equal also shows that this
    // size is not cut short.
    const TVerdict Early{Filled(3), 1, 70, 0x30000, VerdictKept};
    TTempDirectory Directory;
    const TSha256 Identity = Filled(0xA5);
    const std::string Path = VerdictStorePath(Directory.Path(), Identity);
    // Late goes in first and twice. Two entries must come back, Early at 0 and Late at 1, so
    // neither the order nor the repeat given here survives.
    WriteStore(Path, EncodeVerdictFile(Identity, TVerdictStore({Late, Early, Late})));

    const TVerdictFile File = ReadVerdictFile(Path);
    ASSERT_EQ(File.Fault, "");
    EXPECT_EQ(File.Identity, Identity);
    ASSERT_EQ(File.Store.Size(), 2u);
    EXPECT_EQ(File.Store.At(0), Early);
    EXPECT_EQ(File.Store.At(1), Late);
    EXPECT_EQ(LoadVerdictStore(Directory.Path(), Identity).Size(), 2u);
    // An identity without a file loads as an empty store, not as an error.
    EXPECT_TRUE(LoadVerdictStore(Directory.Path(), Filled(0xA6)).Empty());
    EXPECT_EQ(ListVerdictStores(Directory.Path()), std::vector<std::string>{Path});
}

TEST(VerdictStore, LivesWhereTheStreamLoaderNeverLooks) {
    TTempDirectory Directory;
    const std::string Path = VerdictStorePath(Directory.Path(), Filled(0x5A));
    // Asked before the file exists, so the answer comes from the path alone.
    EXPECT_FALSE(DatabaseFileKind(Path).has_value()) << Path;
    WriteStore(Path, EncodeVerdictFile(Filled(0x5A), TVerdictStore({{Filled(1), 2, 10, 20, VerdictKept}})));
    EXPECT_TRUE(LoadDatabase(Directory.Path()).empty());
    EXPECT_TRUE(ListDatabaseFiles(Directory.Path()).empty());
}

TEST(VerdictStore, ADatabaseWhosePathHoldsTheStreamMarkHasNone) {
    TTempDirectory Directory;
    const std::string Database = Directory.Path() + "/old.zlm.d";
    // Nothing has been made at this path yet: the ".zlm" inside the directory's name is enough for
    // the refusal. The listing below must stay empty even once a store file does lie there.
    EXPECT_FALSE(HoldsVerdictStores(Database));
    WriteStore(VerdictStorePath(Database, Filled(7)), EncodeVerdictFile(Filled(7), TVerdictStore()));
    EXPECT_TRUE(ListVerdictStores(Database).empty());
    EXPECT_TRUE(LoadVerdictStore(Database, Filled(7)).Empty());
}

// One path is reused for each kind of bad store, so whatever stood there must be removed before
// the next is made. ReadVerdictFile names the fault, while LoadVerdictStore turns it into an empty
// store.
TEST(VerdictStore, WhatIsNoSoundStoreIsAFault) {
    TTempDirectory Directory;
    const TSha256 Identity = Filled(0x11);
    const std::string Path = VerdictStorePath(Directory.Path(), Identity);
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    // A FIFO would block a plain open until a writer came.
    ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
    EXPECT_EQ(ReadVerdictFile(Path).Fault, "not a regular file");
    EXPECT_TRUE(LoadVerdictStore(Directory.Path(), Identity).Empty());
    std::filesystem::remove(Path);
    std::filesystem::create_directory(Path);
    EXPECT_EQ(ReadVerdictFile(Path).Fault, "not a regular file");
    // Sparse: judged by its size before a byte of it is read.
    std::filesystem::remove(Path);
    WriteStore(Path, {});
    // One byte past the limit is the smallest size that must be refused.
    std::filesystem::resize_file(Path, MostVerdictFileSize + 1);
    EXPECT_TRUE(ReadVerdictFile(Path).Fault.starts_with("too large to load")) << ReadVerdictFile(Path).Fault;

    std::vector<uint8_t> Sound = EncodeVerdictFile(Identity, TVerdictStore({{Filled(1), 2, 10, 20, VerdictKept}}));
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Fault;
    };
    // One byte short leaves the header whole, so the mismatch between the file's size and its
    // entry count is what gets reported.
    const std::vector<uint8_t> Cut(Sound.begin(), Sound.end() - 1);
    std::vector<uint8_t> Flipped = Sound;
    // One bit of the first byte after the header changes. The size and count still agree, which
    // leaves the digest to tell.
    Flipped[VerdictHeaderSize] ^= 1;
    const std::vector<uint8_t> Short(Sound.begin(), Sound.begin() + 4);
    std::vector<uint8_t> Magic = Sound;
    Magic[1] = 'Z';
    for (const TCase& Case :
         {TCase{"cut", Cut, "size does not match its count of entries"},
          TCase{"flipped", Flipped, "damaged (its digest does not match)"},
          TCase{"magic", Magic, "not a verdict store"}, TCase{"short", Short, "shorter than a store"}}) {
        std::filesystem::remove_all(Path);
        WriteStore(Path, Case.Bytes);
        EXPECT_EQ(ReadVerdictFile(Path).Fault, Case.Fault) << Case.Name;
        EXPECT_TRUE(LoadVerdictStore(Directory.Path(), Identity).Empty()) << Case.Name;
    }
}

// The same sound bytes are written under four names, so only the name decides. NamedOtherwise is
// set just where the name is a well-formed identity but not the one inside; a name that is no
// identity at all is a fault without it.
TEST(VerdictStore, AStoreNamedAfterAnotherIdentityThanTheOneInsideIsAFault) {
    TTempDirectory Directory;
    const std::vector<uint8_t> Bytes = EncodeVerdictFile(Filled(0x21), TVerdictStore({{Filled(1), 2, 10, 20}}));
    struct TCase {
        const char* Name;
        std::string Path;
        const char* Fault;  // its start
        bool NamedOtherwise;
    };
    for (const TCase& Case :
         {TCase{"its own", VerdictStorePath(Directory.Path(), Filled(0x21)), "", false},
          TCase{"another identity's", VerdictStorePath(Directory.Path(), Filled(0x22)),
                "its name is not the identity inside it", true},
          TCase{"no identity's", Directory.Path() + "/verdicts/mine.zlv", "its name is no library identity", false},
          TCase{"upper-case digits", Directory.Path() + "/verdicts/" + std::string(64, 'A') + VerdictFileSuffix,
                "its name is no library identity", false}}) {
        WriteStore(Case.Path, Bytes);
        const TVerdictFile File = ReadVerdictFile(Case.Path);
        EXPECT_TRUE(File.Fault.starts_with(Case.Fault)) << Case.Name << ": " << File.Fault;
        // Every string starts with an empty one, so the check above proves nothing for the sound
        // case; this one demands that its fault really is empty.
        EXPECT_EQ(File.Fault.empty(), std::string(Case.Fault).empty()) << Case.Name;
        EXPECT_EQ(File.NamedOtherwise, Case.NamedOtherwise) << Case.Name;
        EXPECT_EQ(File.Store.Empty(), !File.Fault.empty()) << Case.Name;
    }
    EXPECT_TRUE(LoadVerdictStore(Directory.Path(), Filled(0x22)).Empty());
    EXPECT_EQ(LoadVerdictStore(Directory.Path(), Filled(0x21)).Size(), 1u);
}

// The entries are searched where the file's bytes lie: a loaded store holds
// its file and nothing more, and every entry is found again.
TEST(VerdictStore, CostsItsFilesSizeInMemoryAndFindsEveryEntry) {
    std::vector<TVerdict> Entries;
    for (uint32_t I = 0; I < 50000; ++I) {
        // The counter's bytes, lowest first, give each entry its own input to hash. 50000 fits in
        // two bytes, so the upper two stay 0.
        const uint8_t Number[4] = {static_cast<uint8_t>(I), static_cast<uint8_t>(I >> 8), static_cast<uint8_t>(I >> 16),
                                   0};
        // Sizes of both signs, to order them as numbers.
        Entries.push_back({Sha256(Number, sizeof Number), static_cast<uint8_t>(1 + I % 2),
                           static_cast<int32_t>(I % 7) - 3, static_cast<int32_t>(I), VerdictKept});
    }
    // Every tenth digest twice, under another packed size.
    for (size_t I = 0; I < Entries.size(); I += 10) {
        // A copy, not a reference: push_back may move the vector's storage. Entries also grows
        // while the loop runs, so the loop passes 50000 and stops at 55556 entries. Entry 0's
        // twin, at 50000, is itself copied with 2000 added in all.
        TVerdict Twin = Entries[I];
        Twin.PackedSize += 1000;
        Entries.push_back(Twin);
    }
    TTempDirectory Directory;
    const TSha256 Identity = Filled(0x31);
    const std::vector<uint8_t> Bytes = EncodeVerdictFile(Identity, TVerdictStore(Entries));
    WriteStore(VerdictStorePath(Directory.Path(), Identity), Bytes);
    const TVerdictStore Store = LoadVerdictStore(Directory.Path(), Identity);
    // No two entries are equal in every field, since twins differ in packed size, so none may be
    // dropped as a repeat.
    ASSERT_EQ(Store.Size(), Entries.size());
    EXPECT_LE(Store.Footprint(), Bytes.size());
    // Strictly less, so this shows both the order and that no entry is there twice. Writing I + 1
    // on the left avoids the wrap that Size() - 1 would give for an empty store.
    for (size_t I = 0; I + 1 < Store.Size(); ++I) ASSERT_LT(Store.At(I), Store.At(I + 1)) << I;
    for (const TVerdict& Entry : Entries) {
        ASSERT_TRUE(Store.HasKept(Entry));
        TVerdict Other = Entry;
        // Twins share their unpacked size, so no entry has this digest with one more. A search
        // that matched on the digest alone would wrongly find it.
        Other.UnpackedSize += 1;
        ASSERT_FALSE(Store.HasKept(Other));
    }
}

}  // namespace
}  // namespace zeridez
