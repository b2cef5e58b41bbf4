// Arbitrary file bytes through zeridez-db's squashfs reader and the keep rule
// on what it lists: whatever the bytes, no read outside them, no crash, no
// work out of proportion, and every image, stream and block lies inside the
// file, in order and without overlap.  Seeds are small images made by
// mksquashfs (seeds/squashfs/), which the mutations damage in every table.
#include <cstdlib>
#include <new>

#include "FuzzCommon.h"
#include "common/Errors.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/PositionWalk.h"
#include "formats/SquashfsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez;
    fuzz::PrepareProcessOnce();
    // A copy of exactly the input, so that any read past it is seen.
    const std::vector<uint8_t> File(Data, Data + Size);
    const auto Length = static_cast<int64_t>(Size);
    try {
        TSquashfsReader Reader(File.data(), Length);
        std::vector<TFoundStream> Walk = WalkPositions(Length, {&Reader});
        fuzz::ExpectImagesInOrder(Reader.Images(), Length);
        std::vector<TFoundStream> Held;
        std::vector<TFoundStream> Streams = dbtool::MergeStreams({std::move(Walk)}, Held);
        dbtool::DecideChunks(File.data(), Streams, 2);
        fuzz::ExpectStreamsInOrder(Streams, Length, true, [](const TFoundStream&, const TFoundChunk& Chunk) {
            return Chunk.Part < SquashfsPartCount;
        });
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
