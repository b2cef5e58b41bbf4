// What the readers' tests share: a file's streams found and decided as `add`
// finds and decides them, and checks of what the chunks hold.
#pragma once

#include <gtest/gtest.h>

#include <lz4.h>

#include <cstdint>
#include <vector>

#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/FoundStream.h"
#include "support/Fixture.h"

namespace zeridez::formats_test {

inline std::vector<TFoundStream> FindAndDecide(const fixture::TBytes& File) {
    std::vector<TFoundStream> Streams = dbtool::FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams;
    dbtool::DecideChunks(File.data(), Streams, 4);
    return Streams;
}

inline size_t CountFate(const TFoundStream& Stream, TChunkFate Fate) {
    size_t Count = 0;
    for (const TFoundChunk& Chunk : Stream.Chunks) Count += Chunk.Fate == Fate;
    return Count;
}

// A kept plain block must decode, with liblz4 directly, to exactly Expected.
inline void ExpectBlockDecodesTo(const fixture::TBytes& File, const TFoundChunk& Chunk,
                                 const fixture::TBytes& Expected) {
    ASSERT_EQ(Chunk.UnpackedSize, static_cast<int32_t>(Expected.size()));
    fixture::TBytes Plain(Expected.size() + 16);
    const int Made =
        LZ4_decompress_safe(reinterpret_cast<const char*>(File.data() + Chunk.Offset),
                            reinterpret_cast<char*>(Plain.data()), Chunk.PackedSize, static_cast<int>(Plain.size()));
    ASSERT_EQ(Made, static_cast<int>(Expected.size()));
    Plain.resize(Expected.size());
    EXPECT_TRUE(Plain == Expected);
}

}  // namespace zeridez::formats_test
