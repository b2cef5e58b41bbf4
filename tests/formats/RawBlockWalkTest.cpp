// The walk that finds a raw block's end from its plain size: liblz4's blocks
// of every kind end where the walk says, whatever follows them, and a size
// that lies, a block cut short or chance bytes give none.
#include <gtest/gtest.h>

#include <lz4.h>

#include <string>
#include <vector>

#include "formats/RawBlockWalk.h"
#include "formats/RawBlocks.h"
#include "support/Fixture.h"

namespace zeridez::formats_test {
namespace {

using fixture::TBytes;

int64_t LengthOf(const TBytes& Bytes, int64_t PlainSize) {
    return RawBlockLength(Bytes.data(), static_cast<int64_t>(Bytes.size()), PlainSize);
}

TEST(RawBlockWalk, LiblzFoursBlocksEndWhereTheirDecodeReachesTheirSize) {
    const TBytes Text = fixture::Compressible(100000, 21);
    const TBytes Short(Text.begin(), Text.begin() + 3000);
    struct TCase {
        const char* Name;
        TBytes Plain;
        TBytes Block;
    };
    const std::vector<TCase> Cases = {
        {"fast 1", Text, fixture::FastBlock(Text, 1)},
        {"fast 8, short", Short, fixture::FastBlock(Short, 8)},
        {"fresh stream, fast 1", Short, fixture::FreshStreamFastBlock(Short, 1)},
        {"HC 9", Text, fixture::PlainBlock(Text, 9)},
        {"random bytes, literals only", fixture::Incompressible(5000, 22),
         fixture::FastBlock(fixture::Incompressible(5000, 22), 1)},
        {"thirteen bytes", TBytes(13, 'a'), fixture::FastBlock(TBytes(13, 'a'), 1)},
        {"a run made by hand", TBytes(5000, 'z'), RunBlock(5000)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const auto Plain = static_cast<int64_t>(Case.Plain.size());
        // The hand-made block is what liblz4 decodes too.
        TBytes Decoded(Case.Plain.size());
        ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Case.Block.data()),
                                      reinterpret_cast<char*>(Decoded.data()), static_cast<int>(Case.Block.size()),
                                      static_cast<int>(Decoded.size())),
                  Plain);
        ASSERT_TRUE(Decoded == Case.Plain);
        const auto Length = static_cast<int64_t>(Case.Block.size());
        EXPECT_EQ(LengthOf(Case.Block, Plain), Length);
        EXPECT_EQ(LengthOf(fixture::Concat({Case.Block, fixture::Incompressible(300, 23)}), Plain), Length);
        // A size that lies either way, and a block the bytes end inside.
        EXPECT_EQ(LengthOf(Case.Block, Plain + 1), -1);
        EXPECT_EQ(LengthOf(Case.Block, Plain - 1), -1);
        EXPECT_EQ(LengthOf(TBytes(Case.Block.begin(), Case.Block.end() - 1), Plain), -1);
    }
}

TEST(RawBlockWalk, ChanceBytesAndImpossibleSizesWalkNowhere) {
    const TBytes Random = fixture::Incompressible(1 << 16, 24);
    int Walked = 0;
    for (size_t At = 0; At + 4 < Random.size(); At += 7) {
        const TBytes Rest(Random.begin() + static_cast<long>(At), Random.end());
        Walked += LengthOf(Rest, 1000 + static_cast<int64_t>(At % 5000)) >= 0;
    }
    EXPECT_EQ(Walked, 0);
    const TBytes Block = fixture::FastBlock(fixture::Compressible(2000, 25), 1);
    EXPECT_EQ(LengthOf(Block, 0), -1);
    EXPECT_EQ(LengthOf(Block, -5), -1);
    EXPECT_EQ(LengthOf({}, 10), -1);
    // A match before the block's start (a block made after a dictionary).
    EXPECT_EQ(LengthOf({0x1F, 'z', 0x02, 0x00, 0x00, 0x50, 'z', 'z', 'z', 'z', 'z'}, 25), -1);
    // Sizes past what the library takes still walk, so a reader can say so.
    const uint64_t Huge = uint64_t{1} << 31;
    const TBytes HugeBlock = RunBlock(Huge);
    EXPECT_EQ(LengthOf(HugeBlock, static_cast<int64_t>(Huge)), static_cast<int64_t>(HugeBlock.size()));
}

}  // namespace
}  // namespace zeridez::formats_test
