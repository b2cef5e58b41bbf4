// The check functions of a checked container against their definitions: the
// row check is zlib's CRC-32 and joins across any cut, the raw check is
// XXH3-64 of the records as they stand, the digest XXH3-128 in canonical
// form with the length beside it; and the failures' texts.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "container/Checks.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Incompressible;
using fixture::TBytes;

// Each test computes a value through the container's code and compares it with a fixed constant, a
// direct xxHash call or a literal text. The two hash objects are fed in pieces while the reference
// hashes one whole buffer, so a result that depended on where the pieces end would show. The tests
// share no state.
TEST(RowCheck, IsCrc32AndJoinsAcrossEveryCut) {
    const std::string Nine = "123456789";
    // The well-known CRC-32 check value of these nine digits; another polynomial or bit order
    // would give a different number.
    EXPECT_EQ(RowCheck(reinterpret_cast<const uint8_t*>(Nine.data()), Nine.size()), 0xCBF43926u);
    EXPECT_EQ(RowCheck(nullptr, 0), 0u);
    const TBytes Bytes = Incompressible(5000, 1);
    const uint32_t Whole = RowCheck(Bytes.data(), Bytes.size());
    // Cuts at 0 and 5000 leave one side empty, and those at 1 and 4999 leave it a single byte.
    for (const size_t Cut : {size_t{0}, size_t{1}, size_t{1234}, size_t{4999}, size_t{5000}}) {
        SCOPED_TRACE("cut at " + std::to_string(Cut));
        const uint32_t Front = RowCheck(Bytes.data(), Cut);
        const uint32_t Back = RowCheck(Bytes.data() + Cut, Bytes.size() - Cut);
        // Joining takes the length of the back part, not the front: a cut at 1234 passes 3766.
        EXPECT_EQ(CombineRowChecks(Front, Back, static_cast<int64_t>(Bytes.size() - Cut)), Whole);
        // The third argument continues from an earlier check, so the back part can be added
        // without a separate join.
        EXPECT_EQ(RowCheck(Bytes.data() + Cut, Bytes.size() - Cut, Front), Whole);
    }
}

TEST(RawCheck, IsXxh3OfTheRecordsAsTheyStandAndStartsAgainOnReset) {
    const TBytes Gap = Incompressible(300, 2);
    TBytes Records;
    fixture::PutLittle32(Records, -5);
    fixture::PutLittle32(Records, 300);
    Records.insert(Records.end(), Gap.begin(), Gap.end());
    TRawCheck Check;
    Check.Update(Gap.data(), 7);  // gone with the reset
    Check.Reset();
    Check.UpdateLength(-5);
    Check.UpdateLength(300);
    Check.Update(Gap.data(), 100);
    // An update of no bytes in the middle must leave the state as it was.
    Check.Update(Gap.data() + 100, 0);
    Check.Update(Gap.data() + 100, 200);
    EXPECT_EQ(Check.Value(), XXH3_64bits(Records.data(), Records.size()));
    Check.Reset();
    EXPECT_EQ(Check.Value(), XXH3_64bits(nullptr, 0));
}

TEST(InputDigest, IsCanonicalXxh3Of128BitsWithTheLength) {
    const TBytes Bytes = Incompressible(100000, 3);
    TInputDigest Digest;
    EXPECT_EQ(Digest.Length(), 0);
    // Twelve pieces of 7777 bytes make 93324, so the thirteenth is cut to the remaining 6676.
    for (size_t At = 0; At < Bytes.size(); At += 7777)
        Digest.Update(Bytes.data() + At, std::min<size_t>(7777, Bytes.size() - At));
    XXH128_canonical_t Canonical;
    XXH128_canonicalFromHash(&Canonical, XXH3_128bits(Bytes.data(), Bytes.size()));
    const TDigest Made = Digest.Digest();
    EXPECT_TRUE(std::equal(Made.begin(), Made.end(), std::begin(Canonical.digest)));
    EXPECT_EQ(Digest.Length(), 100000);
    // The canonical form is the hash's high half first, most significant byte first.
    const XXH128_hash_t Hash = XXH3_128bits(Bytes.data(), Bytes.size());
    EXPECT_EQ(Made[0], static_cast<uint8_t>(Hash.high64 >> 56));
    EXPECT_EQ(Made[15], static_cast<uint8_t>(Hash.low64));
}

TEST(CheckFailures, NameWhatDiffersInOneLine) {
    const struct {
        // Held as a string because the exceptions are temporaries, gone once the table is built,
        // and their text may go with them.
        std::string What;
        std::string Expected;
    } Cases[] = {
        {ERowCheck(3, 12).what(), "chunk 3 of block 12 does not rebuild with this LZ4 library"},
        {ERawCheck(2, false).what(), "Damaged container: the gaps of block 2 differ from their check"},
        {ERawCheck(4, true).what(), "Damaged container: raw block 4 differs from its check"},
        {EEndRecord::Length(10, 11).what(), "Damaged container: the output has 10 bytes, its end record says 11"},
        {EEndRecord::Digest().what(), "Damaged container: the output differs from the digest in its end record"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(Case.What, Case.Expected);
    // Checked at compile time: a handler for EFormatError catches all three.
    static_assert(std::is_base_of_v<EFormatError, ERowCheck> && std::is_base_of_v<EFormatError, ERawCheck> &&
                  std::is_base_of_v<EFormatError, EEndRecord>);
}

}  // namespace
}  // namespace zeridez
