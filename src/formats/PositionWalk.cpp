#include "formats/PositionWalk.h"

#include <algorithm>

namespace zeridez {

namespace {

constexpr int64_t ProgressEvery = 64 << 20;

}  // namespace

std::vector<TFoundStream> WalkPositions(int64_t Size, const std::vector<TFormatReader*>& Readers,
                                        const TProgress& Progress) {
    std::vector<TFoundStream> Streams;
    // Each reader's next candidate; one before the walk's position is stale.
    std::vector<int64_t> Next(Readers.size(), -1);
    int64_t NextReport = ProgressEvery;
    int64_t Position = 0;
    while (Position < Size) {
        if (Progress && Position >= NextReport) {
            Progress(Position);
            NextReport = Position + ProgressEvery;
        }
        int64_t Nearest = Size;
        for (size_t I = 0; I < Readers.size(); ++I) {
            if (Next[I] < Position) Next[I] = std::max(Position, Readers[I]->NextCandidate(Position));
            Nearest = std::min(Nearest, Next[I]);
        }
        if (Nearest >= Size) break;
        Position = Nearest;
        int64_t Resume = -1;
        for (size_t I = 0; I < Readers.size() && Resume < 0; ++I) {
            if (Next[I] != Position) continue;
            TFoundStream Stream;
            Resume = Readers[I]->TryAt(Position, Stream);
            if (Resume >= 0 && Stream.End > Stream.Start) Streams.push_back(std::move(Stream));
        }
        Position = std::max(Resume, Position + 1);
    }
    if (Progress) Progress(Size);
    return Streams;
}

}  // namespace zeridez
