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
        // One chunk a stream, its plain size right before the block.
        for (const TFoundStream& Stream : Streams)
            if (Stream.Chunks.size() != 1) std::abort();
        fuzz::ExpectStreamsInOrder(
            Streams, Length, false, [&File](const TFoundStream& Stream, const TFoundChunk& Chunk) {
                return Chunk.Offset >= Stream.Start + 4 && Chunk.Offset + Chunk.PackedSize == Stream.End &&
                       LoadLittle<uint32_t>(File.data() + Chunk.Offset - 4) ==
                           static_cast<uint32_t>(Chunk.PlainLimit) &&
                       Chunk.PlainLimit >= 1 && Chunk.PlainLimit <= RawPlainLimit;
            });
        dbtool::DecideChunks(File.data(), Streams, 2);
        fuzz::ExpectStreamsInOrder(Streams, Length, true, [](const TFoundStream&, const TFoundChunk&) { return true; });
        // And through add's whole search with them on.
        std::vector<TFoundStream> All = dbtool::FindFileStreams(File.data(), Length, {}, true).Streams;
        dbtool::DecideChunks(File.data(), All, 2);
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
