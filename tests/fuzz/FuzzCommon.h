// What the fuzz targets share: binding LZ4 beside the target, running both
// modes in memory, and the small fixed database whose streams the round-trip
// target's inputs splice together.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/FoundStream.h"
#include "support/Fixture.h"

namespace zeridez::fuzz {

using fixture::TBytes;

// Binds LZ4 beside the target and keeps joined threads for later runs.
void PrepareProcessOnce();

// Outcome of running a mode in memory: the bytes written, and whether it
// ended with one of the program's own failures (what exits with 217).
struct TOutcome {
    TBytes Output;
    bool Failed = false;
};

TOutcome RunDecode(const uint8_t* Data, size_t Size, int32_t Processors);
TOutcome RunEncode(const TBytes& Input, int32_t Processors, const std::string& DatabaseDir);

// The fixed database streams, the same on every call.
const std::vector<fixture::TStreamBuilder>& DatabaseStreams();
// A stream of what only a `.zlx` file holds: an EROFS-like cluster that
// rebuilds only reading ahead, then the cluster after it.
const fixture::TStreamBuilder& ReadingAheadStream();
// Writes them into a fresh directory once per process and returns its path.
const std::string& DatabaseDirectory();

// Aborts unless the images a reader found (each with Start and End) lie
// inside a file of Length bytes, in order and without overlap.
template <class TImages>
void ExpectImagesInOrder(const TImages& Images, int64_t Length) {
    int64_t End = 0;
    for (const auto& Image : Images) {
        if (Image.Start < End || Image.End > Length || Image.End <= Image.Start) std::abort();
        End = Image.End;
    }
}

// Aborts unless Streams lie inside a file of Length bytes, in order and
// without overlap, and each stream's chunks inside it, in order and without
// overlap, each of at least one packed byte, decided if Decided says so, and
// passing the format's own Rule(Stream, Chunk).
template <class TRule>
void ExpectStreamsInOrder(const std::vector<TFoundStream>& Streams, int64_t Length, bool Decided, TRule&& Rule) {
    int64_t Previous = 0;
    for (const TFoundStream& Stream : Streams) {
        if (Stream.Start < Previous || Stream.End > Length || Stream.End <= Stream.Start) std::abort();
        int64_t ChunkEnd = Stream.Start;
        for (const TFoundChunk& Chunk : Stream.Chunks) {
            if (Chunk.Offset < ChunkEnd || Chunk.PackedSize <= 0 || Chunk.Offset + Chunk.PackedSize > Stream.End)
                std::abort();
            if ((Decided && Chunk.Fate == TChunkFate::Pending) || !Rule(Stream, Chunk)) std::abort();
            ChunkEnd = Chunk.Offset + Chunk.PackedSize;
        }
        Previous = Stream.End;
    }
}

}  // namespace zeridez::fuzz
