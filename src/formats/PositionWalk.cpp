#include "formats/PositionWalk.h"

#include <algorithm>

namespace zeridez {

namespace {

constexpr int64_t ProgressEvery = 64 << 20;
// Each reader scans at most this far ahead at a time, so that the readers
// scan the same bytes while they are in the processor's cache, rather than
// each making its own pass over the file from memory.
constexpr int64_t ScanWindow = 64 << 10;

// What the walk knows of a reader's next candidate: none in [the position
// it was asked from, At), and whether At itself is one.
struct TNext {
    int64_t At = -1;
    bool Candidate = false;
};

}  // namespace

std::vector<TFoundStream> WalkPositions(int64_t Size, const std::vector<TFormatReader*>& Readers,
                                        const TProgress& Progress) {
    std::vector<TFoundStream> Streams;
    // Each reader's next candidate; one before the walk's position is stale,
    // and so is the end of a scan that the walk has reached.
    std::vector<TNext> Next(Readers.size());
    int64_t NextReport = ProgressEvery;
    int64_t Position = 0;
    while (Position < Size) {
        if (Progress && Position >= NextReport) {
            Progress(Position);
            NextReport = Position + ProgressEvery;
        }
        const int64_t Limit = std::min(Size, Position + ScanWindow);
        int64_t Nearest = Size;
        for (size_t I = 0; I < Readers.size(); ++I) {
            if (Next[I].At < Position || (Next[I].At == Position && !Next[I].Candidate)) {
                const int64_t At = std::clamp(Readers[I]->NextCandidate(Position, Limit), Position, Limit);
                Next[I] = {At, At < Limit};
            }
            Nearest = std::min(Nearest, Next[I].At);
        }
        if (Nearest >= Size) break;
        Position = Nearest;
        bool Tried = false;
        int64_t Resume = -1;
        for (size_t I = 0; I < Readers.size() && Resume < 0; ++I) {
            if (Next[I].At != Position || !Next[I].Candidate) continue;
            Tried = true;
            TFoundStream Stream;
            Resume = Readers[I]->TryAt(Position, Stream);
            if (Resume >= 0 && Stream.End > Stream.Start) Streams.push_back(std::move(Stream));
        }
        // At the end of a scan without a candidate, the readers scan on.
        if (Tried) Position = std::max(Resume, Position + 1);
    }
    if (Progress) Progress(Size);
    return Streams;
}

}  // namespace zeridez
