// Scan and match.
//
// The scan stands at a position of view 0 and moves forward only.  While no
// stream is followed it searches: at position p every waiting database stream
// whose 512-byte signature equals view 0 at p is marked found, and the last of
// them in database order is followed; the others are used up.  A followed
// stream is walked: each chunk record gives where its chunk lies relative to
// the signature's position; a chunk that begins at or after the scan position
// and at or before the window end (view offset + scan limit) is decoded here,
// the scan position jumps past it, and the walk goes on.  A chunk beyond the
// window end ends the step's scan with the stream still followed: the next
// step walks it on from position 0.  A record that begins behind the scan
// position stops the walk for good (the stream stays followed, so nothing
// more is searched in this run; the rest of the input goes out raw).
//
// The search gives the same results as testing every waiting stream at every
// position, but only looks at positions that the signature index's filter
// lets through.  The filter pass runs on the worker pool, over all positions
// of the step from where the first search begins: each task claims segments
// of 64-position words and writes their candidate bits.  The main thread then
// visits candidates in increasing order, so the order of events is exactly
// that of a position-by-position search.  Streams found during the step drop
// out of the index; their stale filter bits only cost empty lookups.
//
// Chunks are decoded on the main thread into per-worker buffer 0, which no
// worker touches outside a pass.  Any failure while a chunk is decoded or its
// row recorded is swallowed: the chunk gets no row and its bytes go out raw.
#include "encoder/Scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "codec/Chunk.h"

namespace zeridez {

namespace {

// Positions of one filter task claim: 4,096 words of 64.
constexpr int64_t SegmentWords = 4096;
// LZ4 turns one packed byte into at most 255 plain bytes; a record claiming
// more cannot be genuine, and is not worth a buffer that large.
constexpr int64_t MaxExpansion = 255;

void FilterWorker(TEncoderState& State) {
    const uint8_t* Data = State.View().Memory();
    for (;;) {
        const int64_t Segment = State.SegmentCounter.Claim();
        const int64_t First = State.CandidateFirstWord + Segment * SegmentWords;
        if (First >= State.CandidateEndWord) return;
        const int64_t End = std::min(First + SegmentWords, State.CandidateEndWord);
        State.Index.MarkCandidates(Data, First, End, State.SearchEnd, State.CandidateWords.get());
    }
}

// Fills the candidate words from the scan position's word to the end of the
// searchable positions.
void FindCandidates(TEncoderState& State) {
    if (!State.CandidateWords)
        State.CandidateWords = std::make_unique<uint64_t[]>(static_cast<size_t>(WindowStep / 64));
    State.CandidateFirstWord = State.ScanPosition / 64;
    State.CandidateEndWord = (int64_t{State.SearchEnd} + 63) / 64;
    State.CandidatesReady = true;
    const int64_t Words = State.CandidateEndWord - State.CandidateFirstWord;
    if (Words <= 0) return;
    State.SegmentCounter.Reset();
    if (Words <= SegmentWords) {
        // One segment: waking the pool would cost more than the probes.
        FilterWorker(State);
        return;
    }
    State.Pool.RunPass([&State](int32_t, TMemoryStream&) { FilterWorker(State); });
}

// The first candidate position at or after From, or SearchEnd if none.
uint32_t NextCandidate(const TEncoderState& State, uint32_t From) {
    int64_t Word = From / 64;
    if (Word >= State.CandidateEndWord) return State.SearchEnd;
    uint64_t Bits = State.CandidateWords[static_cast<size_t>(Word)] & (~uint64_t{0} << (From % 64));
    while (Bits == 0) {
        if (++Word >= State.CandidateEndWord) return State.SearchEnd;
        Bits = State.CandidateWords[static_cast<size_t>(Word)];
    }
    return static_cast<uint32_t>(Word * 64 + std::countr_zero(Bits));
}

// Tests every waiting stream at Position; marks all that match, follows the
// last of them.  Position + SignatureSize lies within view 0.
bool SearchAt(TEncoderState& State, uint32_t Position) {
    const uint8_t* At = State.View().Memory() + Position;
    if (State.Index.Lookup(TSignatureIndex::PrefixOf(At)).empty()) return false;
    const auto Group = State.SignatureGroups.find(std::string_view(reinterpret_cast<const char*>(At), SignatureSize));
    if (Group == State.SignatureGroups.end()) return false;
    int32_t Found = -1;
    for (const int32_t Index : Group->second) {
        TScanData& Stream = State.Database[static_cast<size_t>(Index)];
        if (Stream.Matched) continue;
        Stream.Matched = true;
        Stream.Finished = false;
        Stream.ChunkIndex = 0;
        Stream.StreamStart = State.ViewOffset() + Position;
        const TStreamInfo& Last = Stream.Chunks.back();
        Stream.StreamExtent = int64_t{Last.StartOffset} + Last.PackedSize;
        State.Index.Drop(Index);
        Found = Index;
    }
    if (Found < 0) return false;
    State.CurrentStream = Found;
    return true;
}

// Moves the scan position to the next position where a stream is found and
// follows it; false (scan position at the limit) if there is none.
bool SearchFrom(TEncoderState& State) {
    if (State.Index.Empty() || State.ScanPosition >= State.SearchEnd) {
        State.ScanPosition = State.ScanLimit;
        return false;
    }
    if (!State.CandidatesReady) FindCandidates(State);
    for (uint32_t Position = NextCandidate(State, State.ScanPosition); Position < State.SearchEnd;
         Position = NextCandidate(State, Position + 1)) {
        if (SearchAt(State, Position)) {
            State.ScanPosition = Position;
            return true;
        }
        if (State.Index.Empty()) break;
    }
    State.ScanPosition = State.ScanLimit;
    return false;
}

// Walks the followed stream from its next chunk record while the records
// lie in this step.
void WalkStream(TEncoderState& State) {
    TScanData& Stream = State.Database[static_cast<size_t>(State.CurrentStream)];
    const int64_t ViewOffset = State.ViewOffset();
    while (!Stream.Finished) {
        const TStreamInfo& Record = Stream.Chunks[static_cast<size_t>(Stream.ChunkIndex)];
        const int64_t Start = Stream.StreamStart + Record.StartOffset;
        if (Start < ViewOffset + State.ScanPosition || Start > ViewOffset + State.ScanLimit) return;
        const auto Position = static_cast<uint32_t>(Start - ViewOffset);
        State.ScanPosition = Position;
        try {
            DecodeChunkIntoRow(State, Record, Position);
        } catch (...) {
            // The chunk gets no row; its bytes stay raw.
        }
        // The record's own size, whatever the decode said; a negative one
        // moves the scan back (32-bit unsigned arithmetic), and the rows
        // this may add out of order are dropped as overlapping.
        const int32_t PackedSize = Record.PackedSize;  // a packed field: no reference to it
        State.ScanPosition = Position + static_cast<uint32_t>(PackedSize);
        if (++Stream.ChunkIndex == static_cast<int32_t>(Stream.Chunks.size())) Stream.Finished = true;
    }
}

}  // namespace

void DecodeChunkIntoRow(TEncoderState& State, const TStreamInfo& Record, uint32_t Position) {
    TMemoryStreamEx& View = State.View();
    if (Record.PackedSize <= 0) return;
    if (int64_t{Position} + Record.PackedSize > View.Length()) return;
    const int64_t MostPlain = MaxExpansion * Record.PackedSize;
    int32_t UnpackedSize = Record.UnpackedSize;
    if (UnpackedSize < 0) {
        // A plain block cannot decode to a negative size; a sub-block chunk
        // reports its own total, so the record's size is only a hint.
        if (Record.ChunkType != ChunkSubBlocks) return;
        UnpackedSize = 0;
    }
    if (UnpackedSize > MostPlain) {
        // A plain block must decode to exactly the record's size, so it fails;
        // a sub-block chunk reports its own total and needs only a hint.
        if (Record.ChunkType != ChunkSubBlocks) return;
        UnpackedSize = static_cast<int32_t>(MostPlain);
    }
    TMemoryStream& Buffer = State.Pool.Buffer(0);
    const TChunkResult Result =
        DecodeChunk(View.Memory() + Position, Record.PackedSize, UnpackedSize, Record.ChunkType, Buffer);
    if (!Result.Success || Result.PackedSize <= 0 || Result.UnpackedSize < 0) return;
    if (int64_t{Position} + Result.PackedSize > View.Length()) return;
    TMemoryStream& Scratch = *State.Scratch;
    const int64_t DecodedOffset = Scratch.Position();
    if (DecodedOffset + Result.UnpackedSize > State.ScratchLimit) return;

    TInfo& Table = State.Table;
    Table.AddRow();
    try {
        Table.SetLast(ColInputOffset, Position);
        Table.SetLast(ColDecodedOffset, static_cast<uint32_t>(DecodedOffset));
        Table.SetLast(ColPackedSize, static_cast<uint32_t>(Result.PackedSize));
        Table.SetLast(ColUnpackedSize, static_cast<uint32_t>(Result.UnpackedSize));
        Table.SetLast(ColChunkCrc, Result.Crc);
        Table.SetLast(ColType, Record.ChunkType);
        Scratch.WriteBuffer(Buffer.Memory(), Result.UnpackedSize);
    } catch (...) {
        Table.DropLast();
        Scratch.SetPosition(DecodedOffset);
        throw;
    }
}

void PrepareSearch(TEncoderState& State) {
    State.Index.Build(State.Database);
    State.SignatureGroups.clear();
    for (size_t I = 0; I < State.Database.size(); ++I) {
        const TScanData& Stream = State.Database[I];
        // A stream without chunk records is never found.
        if (Stream.Chunks.empty()) continue;
        const std::string_view Signature(reinterpret_cast<const char*>(Stream.Signature), SignatureSize);
        State.SignatureGroups[Signature].push_back(static_cast<int32_t>(I));
    }
}

void ScanStep(TEncoderState& State) {
    const int64_t ViewSize = State.View().Length();
    State.ScanPosition = 0;
    State.ScanLimit = static_cast<uint32_t>(std::min<int64_t>(ViewSize, WindowStep));
    State.SearchEnd = ViewSize < SignatureSize
                          ? 0
                          : static_cast<uint32_t>(std::min<int64_t>(State.ScanLimit, ViewSize - SignatureSize + 1));
    State.CandidatesReady = false;

    while (State.ScanPosition < State.ScanLimit) {
        if (State.CurrentStream == -1 && !SearchFrom(State)) break;
        TScanData& Stream = State.Database[static_cast<size_t>(State.CurrentStream)];
        if (!Stream.Finished) WalkStream(State);
        // The walk stopped at a record outside this step: go on next step.
        if (!Stream.Finished) break;
        // Searching resumes where the stream's last chunk ended.
        State.CurrentStream = -1;
    }
}

}  // namespace zeridez
