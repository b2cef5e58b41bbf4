// Arbitrary file bytes through zeridez-db's EROFS reader and the keep rule on
// what it lists: whatever the bytes, no read outside them, no crash, no work
// out of proportion, and every image, stream and cluster lies inside the file,
// in order and without overlap, a cluster within one 4 KiB block.  Seeds are
// small images made by mkfs.erofs (seeds/erofs/), which the mutations damage
// in the superblock, the inodes, the directories and the cluster indexes.
#include <cstdlib>
#include <new>

#include "FuzzCommon.h"
#include "codec/Setting.h"
#include "common/Errors.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/ErofsReader.h"
#include "formats/PositionWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez;
    fuzz::PrepareProcessOnce();
    // A copy of exactly the input, so that any read past it is seen.
    const std::vector<uint8_t> File(Data, Data + Size);
    const auto Length = static_cast<int64_t>(Size);
    try {
        TErofsReader Reader(File.data(), Length);
        std::vector<TFoundStream> Walk = WalkPositions(Length, {&Reader});
        fuzz::ExpectImagesInOrder(Reader.Images(), Length);
        std::vector<TFoundStream> Held;
        std::vector<TFoundStream> Streams = dbtool::MergeStreams({std::move(Walk)}, Held);
        dbtool::DecideChunks(File.data(), Streams, 2);
        // A cluster ends with its block; the stream begins 1024 bytes into
        // its image's first block.
        fuzz::ExpectStreamsInOrder(Streams, Length, true, [](const TFoundStream& Stream, const TFoundChunk& Chunk) {
            return Chunk.PackedSize <= FixedOutputTarget &&
                   (Chunk.Offset + Chunk.PackedSize - Stream.Start + 1024) % FixedOutputTarget == 0;
        });
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
