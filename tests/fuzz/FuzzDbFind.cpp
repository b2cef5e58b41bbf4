// Arbitrary file bytes through zeridez-db's search and keep rule: whatever
// the bytes, no read outside them, no crash, and every stream and chunk lies
// inside the file, in order.  Seeds are the roundtrip seeds (LZ4 data with
// raw bytes around it).
#include <cstdlib>
#include <new>

#include "FuzzCommon.h"
#include "common/Errors.h"
#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace zeridez;
    fuzz::PrepareProcessOnce();
    // A copy of exactly the input, so that any read past it is seen.
    const std::vector<uint8_t> File(Data, Data + Size);
    try {
        std::vector<TFoundStream> Streams = dbtool::FindFileStreams(File.data(), static_cast<int64_t>(Size)).Streams;
        dbtool::DecideChunks(File.data(), Streams, 2);
        int64_t Previous = 0;
        for (const TFoundStream& Stream : Streams) {
            if (Stream.Start < Previous || Stream.End > static_cast<int64_t>(Size) || Stream.End <= Stream.Start)
                std::abort();
            for (const TFoundChunk& Chunk : Stream.Chunks)
                if (Chunk.Offset < Stream.Start || Chunk.Offset + Chunk.PackedSize > Stream.End) std::abort();
            Previous = Stream.End;
        }
    } catch (const EZeridez&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
