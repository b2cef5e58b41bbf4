// Cutting streams into pieces that records can reach; the rule is in StreamCuts.h.
#include "dbtool/StreamCuts.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "database/Database.h"

namespace zeridez::dbtool {

namespace {

// Tries that search the file, per cut, before the rest of a stream is given
// up: each costs a pass over the file up to the cut.
constexpr int MostTries = 8;

class TCutter {
public:
    TCutter(const uint8_t* Bytes, int64_t Length, const std::vector<TFoundStream>& Streams)
        : Data(Bytes), Size(Length) {
        for (const TFoundStream& Stream : Streams) {
            if (Stream.Start + SignatureSize > Size) continue;
            int64_t& Last = LastStart[View(Stream.Start)];
            Last = std::max(Last, Stream.Start);
        }
    }

    // Whether a piece may start at At; Searched says whether that took a
    // search of the file.
    bool Opens(int64_t At, bool& Searched) {
        Searched = false;
        if (At + SignatureSize > Size) return false;
        const std::string_view Signature = View(At);
        // The same bytes at an earlier place, tried before.
        if (!Tried.insert(Signature).second) return false;
        const auto Later = LastStart.find(Signature);
        if (Later != LastStart.end() && Later->second > At) return false;
        Searched = true;
        const void* First = ::memmem(Data, static_cast<size_t>(At + SignatureSize), Signature.data(), Signature.size());
        return First == Data + At;
    }

private:
    std::string_view View(int64_t At) const {
        return {reinterpret_cast<const char*>(Data + At), static_cast<size_t>(SignatureSize)};
    }

    const uint8_t* const Data;
    const int64_t Size;
    std::unordered_map<std::string_view, int64_t> LastStart;  // the last stream start with each signature
    std::unordered_set<std::string_view> Tried;
};

bool NeedsCut(const TFoundStream& Stream, const TRecorded& Recorded, int64_t Reach) {
    for (const TFoundChunk& Chunk : Stream.Chunks)
        if (Chunk.Offset - Stream.Start > Reach && Recorded(Chunk)) return true;
    return false;
}

}  // namespace

void CutLongStreams(const uint8_t* Data, int64_t Size, std::vector<TFoundStream>& Streams, const TRecorded& Recorded,
                    int64_t Reach) {
    TCutter Cutter(Data, Size, Streams);
    std::vector<TFoundStream> Pieces;
    for (TFoundStream& Stream : Streams) {
        if (!NeedsCut(Stream, Recorded, Reach)) {
            Pieces.push_back(std::move(Stream));
            continue;
        }
        TFoundStream Piece;
        Piece.Kind = Stream.Kind;
        Piece.Start = Stream.Start;
        int Failed = 0;
        for (TFoundChunk& Chunk : Stream.Chunks) {
            if (Chunk.Offset - Piece.Start > Reach && Recorded(Chunk)) {
                bool Searched = false;
                if (Failed < MostTries && Cutter.Opens(Chunk.Offset, Searched)) {
                    Piece.End = Chunk.Offset;
                    Pieces.push_back(std::move(Piece));
                    Piece = {};
                    Piece.Kind = Stream.Kind;
                    Piece.Start = Chunk.Offset;
                    Piece.Continued = true;
                    Failed = 0;
                } else {
                    Chunk.Fate = TChunkFate::OutOfReach;
                    Failed += Searched;
                }
            }
            Piece.Chunks.push_back(Chunk);
        }
        Piece.End = Stream.End;
        Piece.CutShort = Stream.CutShort;
        Pieces.push_back(std::move(Piece));
    }
    Streams = std::move(Pieces);
}

}  // namespace zeridez::dbtool
