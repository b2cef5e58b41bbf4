// The list of formats and the search of a file for all of them: chance
// bytes that look like the start of a stream of any format, blocks of
// another level in each format, and files that hold nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/Chunk.h"
#include "formats/Formats.h"
#include "formats/ReaderHarness.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"

namespace zeridez::formats_test {
namespace {

using fixture::Concat;
using fixture::Frame;
using fixture::LegacyFrame;
using fixture::PutLe32;
using fixture::TBytes;

TEST(Formats, BytesThatLookLikeAMagicAreNotStreams) {
    TBytes Frame4 = {0x04, 0x22, 0x4D, 0x18};
    // After the frame magic come a flag byte, a block size byte and a header checksum. The flag
    // byte 0x60 is version 1 with independent blocks, so 0x20 spoils the version and 0x62 sets a
    // reserved bit; 0x30 gives block size id 3, where ids run from 4 to 7.
    const std::vector<std::pair<const char*, TBytes>> Cases = {
        {"frame magic, bad version", Concat({Frame4, TBytes{0x20, 0x40, 0x00}})},
        {"frame magic, reserved bit", Concat({Frame4, TBytes{0x62, 0x40, 0x00}})},
        {"frame magic, block size id 3", Concat({Frame4, TBytes{0x60, 0x30, 0x00}})},
        {"frame magic, wrong header checksum", Concat({Frame4, TBytes{0x60, 0x40, 0x00}})},
        {"frame magic at the very end", Frame4},
        {"legacy magic, no block", TBytes{0x02, 0x21, 0x4C, 0x18, 0, 0, 0, 0}},
        {"sub-block header over random bytes",
         Concat({TBytes{0x10, 0, 0, 0, 0x20, 0, 0, 0, 0xF0}, fixture::Incompressible(20, 21)})},
    };
    for (const auto& [Name, Bytes] : Cases) {
        SCOPED_TRACE(Name);
        // The noise puts each case at offset 1000, so the search has to reach it and turn it down.
        const TBytes File = Concat({fixture::Incompressible(1000, 22), Bytes, fixture::Incompressible(1000, 23)});
        EXPECT_TRUE(FindAndDecide(File).empty());
    }
    // A real frame right after a false magic is still found.
    const TBytes Real = Frame(fixture::Compressible(20000, 24), {"", LZ4F_max64KB, false, false, false, false});
    // The false header is 4 magic bytes and 3 more, so the real frame starts at 7. A search that
    // skipped further after a refused candidate would miss it.
    const TBytes File = Concat({Frame4, TBytes{0x60, 0x40, 0x00}, Real, fixture::Incompressible(600, 25)});
    const std::vector<TFoundStream> Streams = FindAndDecide(File);
    ASSERT_EQ(Streams.size(), 1u);
    EXPECT_EQ(Streams[0].Start, 7);
}

TEST(Formats, ChunksOfAnotherLevelAreKeptWithIt) {
    // Sub-block headers around level-9 blocks, and a legacy frame at level 9.
    const TBytes Plain = fixture::Compressible(50000, 17);
    const TBytes Block = fixture::PlainBlock(Plain, 9);
    TBytes Run;
    // This length counts the header along with the block; the next is the plain size alone.
    PutLe32(Run, static_cast<uint32_t>(Block.size() + SubBlockHeaderSize));
    PutLe32(Run, static_cast<uint32_t>(Plain.size()));
    Run.insert(Run.end(), Block.begin(), Block.end());
    // Both types carry the level in their low four bits: 0x49 and 0x29 each end in 9, and differ
    // only above that.
    const std::pair<TBytes, uint8_t> Cases[] = {{Run, 0x49}, {LegacyFrame({Plain}, 9), 0x29}};
    for (const auto& [Stream, Type] : Cases) {
        const TBytes File = Concat({Stream, fixture::Incompressible(600, 18)});
        const std::vector<TFoundStream> Streams = FindAndDecide(File);
        ASSERT_EQ(Streams.size(), 1u);
        EXPECT_EQ(CountFate(Streams[0], TChunkFate::Kept), 1u);
        EXPECT_EQ(Streams[0].Chunks[0].Type, Type);
    }
}

TEST(Formats, TheRandomAndTheEmptyHoldNothing) {
    // The first two files are too short for a four-byte magic. In the last, the parentheses make 1
    // MiB of zeros, where any length or size read is 0.
    for (const TBytes& File : {TBytes{}, TBytes{0x04}, fixture::Incompressible(1 << 20, 26), TBytes(1 << 20, 0)}) {
        SCOPED_TRACE(File.size());
        EXPECT_TRUE(FindAndDecide(File).empty());
    }
}

TEST(Formats, EachRowHasItsOwnNamesAndEveryReaderIsWalked) {
    // One set takes both singular and plural names, so a plural equal to its own row's name or to
    // another row's makes insert return false.
    std::set<std::string> Names;
    size_t Alone = 0;
    for (const TFormat* Format : AllFormats()) {
        SCOPED_TRACE(Format->Name);
        EXPECT_TRUE(Names.insert(Format->Name).second);
        EXPECT_TRUE(Names.insert(Format->Plural).second);
        EXPECT_NE(Format->NewReader, nullptr);
        Alone += Format->WalksAlone;
    }
    const TBytes File = fixture::Incompressible(5000, 40);
    const TFoundStreams Found = FindAllStreams(File.data(), static_cast<int64_t>(File.size()));
    EXPECT_EQ(Found.Readers.size(), AllFormats().size());
    // Readers that do not walk alone share one walk, and each row with WalksAlone set adds 1 for
    // its own.
    EXPECT_EQ(Found.Walks.size(), 1 + Alone);
}

}  // namespace
}  // namespace zeridez::formats_test
