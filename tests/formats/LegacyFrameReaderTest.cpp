// The legacy frame reader on frames built from liblz4's block calls: where a
// legacy frame ends, and the blocks it holds.
#include <gtest/gtest.h>

#include <vector>

#include "formats/FrameReader.h"
#include "formats/LegacyFrameReader.h"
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

TEST(LegacyFrameReader, LegacyFramesEndAtTheFileTheNextMagicOrALengthThatIsNoBlock) {
    const TBytes A = fixture::Compressible(100000, 7);
    const TBytes B = fixture::Compressible(30000, 8);
    const TBytes Legacy = LegacyFrame({A, B});
    // The next frame's magic stands where a legacy block length would. Read as one it is
    // 0x184D2204, over 400 million, so the reader has to take it as the end of the legacy frame.
    const TBytes Next = Frame(fixture::Compressible(20000, 9), {"", LZ4F_max64KB, false, false, false, false});
    TBytes KernelLength;
    // This is the plain total, 100000 + 30000. Nothing follows these four bytes, so as a block
    // length it would reach past the end of the file.
    PutLe32(KernelLength, 130000);
    struct TCase {
        const char* Name;
        TBytes File;
        size_t Streams;
    };
    const std::vector<TCase> Cases = {
        {"at the end of the file", Concat({fixture::Incompressible(512, 10), Legacy}), 1},
        {"before a kernel's trailing length", Concat({Legacy, KernelLength}), 1},
        {"at the next frame", Concat({Legacy, Next, fixture::Incompressible(600, 11)}), 2},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<TFoundStream> Streams = FindAndDecide(Case.File);
        ASSERT_EQ(Streams.size(), Case.Streams);
        const TFoundStream& Stream = Streams[0];
        EXPECT_EQ(Stream.Kind, &LegacyFrameFormat);
        // The length is compared, since the first case starts at 512 and the others at 0. It also
        // shows that the kernel's four trailing bytes stay outside the stream.
        EXPECT_EQ(Stream.End - Stream.Start, static_cast<int64_t>(Legacy.size()));
        ASSERT_EQ(Stream.Chunks.size(), 2u);
        EXPECT_EQ(CountFate(Stream, TChunkFate::Kept), 2u);
        ExpectBlockDecodesTo(Case.File, Stream.Chunks[0], A);
        ExpectBlockDecodesTo(Case.File, Stream.Chunks[1], B);
        // The search has to resume right at the legacy frame's end to find this one.
        if (Case.Streams == 2) {
            EXPECT_EQ(Streams[1].Kind, &FrameFormat);
        }
    }
}

}  // namespace
}  // namespace zeridez::formats_test
