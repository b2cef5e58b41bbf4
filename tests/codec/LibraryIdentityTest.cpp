// The library identity tells libraries apart by what they make: the same
// library gives the same identity, a library whose dictionary call differs
// (the stand-in that keeps half the window) another, and no library none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/LibraryIdentity.h"
#include "support/BoundLibrary.h"
#include "codec/Lz4Binding.h"
#include "common/Process.h"

namespace zeridez {
namespace {

using fixture::TBoundTo;

TEST(LibraryIdentity, IsTheSameForTheSameLibraryAndOtherForOneThatCompressesOtherwise) {
    const std::optional<TSha256> Real = ComputeLibraryIdentity();
    ASSERT_TRUE(Real.has_value());
    EXPECT_EQ(ComputeLibraryIdentity(), Real);
    {
        const TBoundTo ShortWindow(ExecutableDirectory() + "liblz4_short_window.so");
        const std::optional<TSha256> Other = ComputeLibraryIdentity();
        ASSERT_TRUE(Other.has_value());
        EXPECT_NE(*Other, *Real);
    }
    {
        const TBoundTo Nothing(ExecutableDirectory() + "no-such-library.so");
        EXPECT_FALSE(ComputeLibraryIdentity().has_value());
    }
    EXPECT_EQ(ComputeLibraryIdentity(), Real);
}

TEST(LibraryIdentity, StandsForTheVerdictsOfEverySettingButTheLinkedOnes) {
    struct TCase {
        uint8_t Type;
        bool ByBytes;
    };
    for (const TCase& Case :
         {TCase{1, true}, TCase{2, true}, TCase{0x29, true}, TCase{0x6C, true}, TCase{0xC0, true}, TCase{0xE1, true},
          TCase{0x89, false}, TCase{0xA9, false}, TCase{0, false}, TCase{3, false}, TCase{0x2D, false}})
        EXPECT_EQ(VerdictByBytesAlone(Case.Type), Case.ByBytes) << "type " << int{Case.Type};
}

}  // namespace
}  // namespace zeridez
