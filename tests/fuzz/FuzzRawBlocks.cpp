// Arbitrary file bytes through zeridez-db's raw-block readers (mozLz4 files
// and size-prefixed blocks, as add --raw-blocks searches them) and the keep
// rule on what they list: whatever the bytes, no read outside them, no
// crash, no work out of proportion, and every stream is one block inside the
// file, in order, whose stated plain size is its chunk's limit.  Seeds are
// small files of both formats made with liblz4 (seeds/rawblocks/), beside the
// roundtrip seeds.
#include <cstdlib>
#include <new>

#include "FuzzCommon.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/MozLz4Reader.h"
#include "formats/PositionWalk.h"
#include "formats/RawBlockLimits.h"
#include "formats/SizePrefixedBlockReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez;
    fuzz::PrepareProcessOnce();
    // A copy of exactly the input, so that any read past it is seen.
    const std::vector<uint8_t> File(Data, Data + Size);
    const auto Length = static_cast<int64_t>(Size);
    try {
        TMozLz4Reader Moz(File.data(), Length);
        TSizePrefixedBlockReader Prefixed(File.data(), Length);
        std::vector<TFoundStream> Streams = WalkPositions(Length, {&Moz, &Prefixed});
        int64_t Previous = 0;
        for (const TFoundStream& Stream : Streams) {
            if (Stream.Start < Previous || Stream.End > Length || Stream.End <= Stream.Start) std::abort();
            if (Stream.Chunks.size() != 1) std::abort();
            const TFoundChunk& Chunk = Stream.Chunks[0];
            // The plain size stands right before the block.
            if (Chunk.Offset < Stream.Start + 4 || Chunk.Offset + Chunk.PackedSize != Stream.End) std::abort();
            if (LoadLittle<uint32_t>(File.data() + Chunk.Offset - 4) != static_cast<uint32_t>(Chunk.PlainLimit))
                std::abort();
            if (Chunk.PlainLimit < 1 || Chunk.PlainLimit > RawPlainLimit || Chunk.PackedSize <= 0) std::abort();
            Previous = Stream.End;
        }
        dbtool::DecideChunks(File.data(), Streams, 2);
        for (const TFoundStream& Stream : Streams)
            if (Stream.Chunks[0].Fate == TChunkFate::Pending) std::abort();
        // And through add's whole search with them on.
        std::vector<TFoundStream> All = dbtool::FindFileStreams(File.data(), Length, {}, true).Streams;
        dbtool::DecideChunks(File.data(), All, 2);
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
