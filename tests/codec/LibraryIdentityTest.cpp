// The library identity tells libraries apart by their file and by what they
// make under every setting: the same library gives the same identity, also
// as a copy of its file elsewhere; a stand-in library gets another one, and
// what a library makes of the reference vectors changes it by itself, even
// for one setting's range; a file replaced after the load, a library that
// cannot compress every vector, or no library, gives none.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "codec/LibraryIdentity.h"
#include "codec/Lz4Binding.h"
#include "codec/ReferenceVectors.h"
#include "common/Process.h"
#include "support/BoundLibrary.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;

using fixture::TBoundTo;

TEST(LibraryIdentity, IsTheSameForTheSameBytesAndOtherForEveryStandIn) {
    const std::optional<TSha256> Real = ComputeLibraryIdentity();
    ASSERT_TRUE(Real.has_value());
    EXPECT_EQ(ComputeLibraryIdentity(), Real);
    fixture::TTempDirectory Directory;
    const std::string Copy = Directory.Path() + "/liblz4.so.1";
    fs::copy_file(fs::canonical(fixture::RealLibrary()), Copy);
    struct TCase {
        const char* Name;
        std::string Path;
        std::optional<bool> Same;  // none: no identity at all
    };
    const TCase Cases[] = {
        {"a copy of the same file", Copy, true},
        {"a dictionary call that keeps half the window", ZERIDEZ_LZ4_SHORT_WINDOW, false},
        {"the fast compressor otherwise from acceleration 3", ZERIDEZ_LZ4_FAST_OTHER, false},
        {"a library without the fast compressor", ZERIDEZ_LZ4_REFUSING, std::nullopt},
        {"no library", ExecutableDirectory() + "no-such-library.so", std::nullopt},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBoundTo Bound(Case.Path);
        const std::optional<TSha256> Identity = ComputeLibraryIdentity();
        ASSERT_EQ(Identity.has_value(), Case.Same.has_value());
        if (Identity) {
            EXPECT_EQ(*Identity == *Real, *Case.Same);
        }
    }
    EXPECT_EQ(ComputeLibraryIdentity(), Real);
}

// The stand-in whose fast compressor differs from acceleration 3 on is the
// real library's file for the identity's vectors alone: with the real file's
// digest, its identity still differs, and only by the plain fast vectors
// from 3 on.
TEST(LibraryIdentity, TheVectorsAloneTellALibraryThatDiffersInOneSettingsRange) {
    const std::optional<TSha256> File = Lz4FileDigest();
    ASSERT_TRUE(File.has_value());
    const int Version = Lz4VersionNumber();
    const std::vector<TReferenceResult> Real = RunReferenceVectors();
    std::vector<TReferenceResult> Other;
    {
        const TBoundTo Bound(ZERIDEZ_LZ4_FAST_OTHER);
        Other = RunReferenceVectors();
    }
    ASSERT_EQ(Other.size(), Real.size());
    EXPECT_EQ(LibraryIdentityOf(Version, *File, Real), ComputeLibraryIdentity());
    EXPECT_NE(LibraryIdentityOf(Version, *File, Other), LibraryIdentityOf(Version, *File, Real));
    for (size_t I = 0; I < Real.size(); ++I) {
        const TSetting& Setting = Real[I].Vector->Setting;
        SCOPED_TRACE(ReferenceName(Setting, Setting.Parameter));
        const bool Differs =
            Setting.Form == ESettingForm::PlainBlock && Setting.Mode == ESettingMode::Fast && Setting.Parameter >= 3;
        EXPECT_EQ(Other[I].Size != Real[I].Size || Other[I].Crc != Real[I].Crc, Differs);
    }
}

TEST(LibraryIdentity, NoneForALibraryFileReplacedAfterItWasLoaded) {
    fixture::TTempDirectory Directory;
    const std::string Path = Directory.Path() + "/liblz4.so.1";
    fs::copy_file(fs::canonical(fixture::RealLibrary()), Path);
    const TBoundTo Bound(Path);
    ASSERT_TRUE(ComputeLibraryIdentity().has_value());
    // Another file under the name (the loaded one lives on, as its mapping
    // holds it): its bytes are not the code that runs.
    const std::string Other = Directory.Path() + "/other";
    fs::copy_file(ZERIDEZ_LZ4_FAST_OTHER, Other);
    fs::rename(Other, Path);
    EXPECT_FALSE(Lz4FileDigest().has_value());
    EXPECT_FALSE(ComputeLibraryIdentity().has_value());
}

TEST(LibraryIdentity, StandsForTheVerdictsOfEverySettingButTheLinkedOnes) {
    struct TCase {
        uint8_t Type;
        bool ByBytes;
    };
    for (const TCase& Case : {TCase{1, true}, TCase{2, true}, TCase{0x29, true}, TCase{0x6C, true}, TCase{0xC0, true},
                              TCase{0xE1, true}, TCase{0x89, false}, TCase{0xA9, false}, TCase{0, false},
                              TCase{3, true}, TCase{0x0F, true}, TCase{0x1F, false}, TCase{0x2D, false}})
        EXPECT_EQ(VerdictByBytesAlone(Case.Type), Case.ByBytes) << "type " << int{Case.Type};
}

}  // namespace
}  // namespace zeridez
