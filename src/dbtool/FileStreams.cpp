/*
 * Repeatedly takes the earliest unread stream among the readers' walks and keeps it only if it
 * begins no earlier than the last kept one ends.
 */
#include "dbtool/FileStreams.h"

#include "formats/Formats.h"

namespace zeridez::dbtool {

std::vector<TFoundStream> MergeStreams(std::vector<std::vector<TFoundStream>> Walks, std::vector<TFoundStream>& Held) {
    std::vector<TFoundStream> Merged;
    std::vector<size_t> Next(Walks.size(), 0);
    int64_t End = 0;  // of the last stream taken
    for (;;) {
        // The earliest start among the walks' next streams.
        size_t From = Walks.size();
        for (size_t Walk = 0; Walk < Walks.size(); ++Walk)
            if (Next[Walk] < Walks[Walk].size() &&
                (From == Walks.size() || Walks[Walk][Next[Walk]].Start < Walks[From][Next[From]].Start))
                From = Walk;
        if (From == Walks.size()) break;
        TFoundStream& Stream = Walks[From][Next[From]++];
        // After a stream over 100 to 200, one starting at 150 is dropped without moving End, and
        // one starting at 200 is kept.
        if (Stream.Start < End) continue;
        // Set for held streams too, so they also shadow whatever begins inside them.
        End = Stream.End;
        (Stream.HoldsOnly ? Held : Merged).push_back(std::move(Stream));
    }
    return Merged;
}

TFileStreams FindFileStreams(const uint8_t* Data, int64_t Size, const TProgress& Progress) {
    TFoundStreams Found = FindAllStreams(Data, Size, Progress);
    TFileStreams File;
    File.Streams = MergeStreams(std::move(Found.Walks), File.Held);
    // Only Walks was moved from above, so Readers is still intact.
    File.Readers = std::move(Found.Readers);
    return File;
}

}  // namespace zeridez::dbtool
