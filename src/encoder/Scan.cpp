// Scan and match.
//
// The scan stands at a position of the step's input and moves forward only.
// While no stream is followed it searches: at position p every waiting
// database stream whose 512-byte signature equals the input at p is marked
// found, and the last of them in database order is followed; the others are
// used up.  A followed stream is walked: each chunk record gives where its
// chunk lies relative to the signature's position; a chunk that begins at or
// after the scan position and at or before the window end (step offset + scan
// limit) is taken here, the scan position jumps past it, and the walk goes
// on.  A chunk beyond the window end ends the step's scan with the stream
// still followed: the next step walks it on from position 0.  A record that
// begins behind the scan position stops the walk for good (the stream stays
// followed, so nothing more is searched in this run; the rest of the input
// goes out raw).
//
// A chunk taken is first held against the overlap rule: if it begins before
// the emitted end (the end of the last row kept over the whole run, rejected
// rows included) its row would be dropped, and a dropped row changes nothing
// else, so it is not even decoded.  Otherwise it is decoded, and the row is
// kept and advances the emitted end.  The verdict of the recompression does
// not feed back into any of this, which is what lets the scan run ahead of
// the verification.  A sub-block chunk whose pieces are not cut where the
// recompression cuts (every piece but the last SubBlockSize plain bytes) and
// a chunk of a type the decoder does not rebuild can never be kept: their
// rows are rejected at once and their decoded bytes are dropped, so they cost
// neither memory nor a recompression.  Only the decoded bytes kept for
// verification count against the step's scratch limit.
//
// A `.zlx` stream's records name any setting.  A linked chunk is compressed
// after the plain bytes before it, which in the database's terms are those
// of the stream's previous record (`zeridez-db add` writes a linked type only
// where the two are adjacent): so the scan decodes it after the end of that
// record's plain bytes, and only if that record became a row that went to
// verification right before it; else the linked chunk gets no row.  Its row
// takes a copy of those bytes, its dictionary, which counts against the
// decoded bytes in flight until it is verified.  Whether the row before it is
// kept is known only at emission, where the writer settles it.
//
// A chunk that reads ahead (a fixed-output cluster whose maker handed the
// call more bytes) is rebuilt from its plain bytes and the first of the next
// record's: the scan decodes that record too, as its own walk will, and the
// row carries both, so it needs nothing of the rows after it.  Without a
// next record that stands on its own within the step, at or past the
// chunk's end, the chunk gets no row.
//
// A `.zlm` stream is found once per run.  A `.zlx` stream with the repeat
// flag waits again once its walk is over, and never leaves the index; so
// that the search moves on, it resumes past the place where such a stream
// was found, and a record of it that covers no bytes ends its walk.
//
// The search gives the same results as testing every waiting stream at every
// position, but only looks at positions that the signature index's filter
// lets through.  The filter runs over all positions of the step from where
// the first search begins, in segments of 64-position words that the scan
// and the idle workers claim.  The scan then visits candidates in increasing
// order, so the order of events is exactly that of a position-by-position
// search.  Streams found during the step drop out of the index; their stale
// filter bits only cost empty lookups.
//
// Chunks are decoded on the scan's thread into its own buffer.  Any failure
// while a chunk is decoded or its row recorded is swallowed: the chunk gets no
// row and its bytes go out raw.
#include "encoder/Scan.h"

#include <algorithm>
#include <bit>
#include <new>
#include <cstring>
#include <string_view>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "buffers/LargeMemory.h"

namespace zeridez {

namespace {

// Positions of one filter task claim: 4,096 words of 64.
constexpr int64_t SegmentWords = 4096;
// The scan's decode buffer is dropped after a chunk that grew it past this.
constexpr int64_t ScanBufferKept = int64_t{StreamBlockLimit};

ETypeTable TypeTableOf(const TDatabaseStream& Stream) {
    return Stream.Kind == EDatabaseKind::Zlx ? ETypeTable::Settings : ETypeTable::Level12;
}

// Fills the candidate words from the scan position's word to the end of the
// searchable positions.
void FindCandidates(TEncoderState& State, const TEncodeStep& Step, TRowSink& Sink) {
    if (!State.CandidateWords)
        State.CandidateWords = std::make_unique<uint64_t[]>(static_cast<size_t>(WindowStep / 64));
    State.CandidateFirstWord = State.ScanPosition / 64;
    State.CandidateEndWord = (int64_t{State.SearchEnd} + 63) / 64;
    State.CandidatesReady = true;
    const int64_t Words = State.CandidateEndWord - State.CandidateFirstWord;
    if (Words <= 0) return;
    const int64_t Segments = (Words + SegmentWords - 1) / SegmentWords;
    // One segment: waking the workers would cost more than the probes.
    if (Segments == 1)
        MarkSegment(State, Step, 0);
    else
        Sink.RunFilter(Step, Segments);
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

// Whether Stream takes part in the search now: a repeat stream whenever no
// walk of it is under way (one is only while it is followed, and nothing is
// searched then), any other until it is first found.
bool Waiting(const TDatabaseStream& Stream, const TStreamWalk& Walk) {
    return !Walk.Matched || (Stream.Flags & ZlxRepeat) != 0;
}

// Tests every waiting stream at Position; marks all that match, follows the
// last of them.  The others are used up, but a repeat stream stays waiting.
// Position + SignatureSize lies within the step.
bool SearchAt(TEncoderState& State, const TEncodeStep& Step, uint32_t Position) {
    const uint8_t* At = Step.Memory() + Position;
    if (State.Index.Lookup(TSignatureIndex::PrefixOf(At)).empty()) return false;
    const auto Group = State.SignatureGroups.find(std::string_view(reinterpret_cast<const char*>(At), SignatureSize));
    if (Group == State.SignatureGroups.end()) return false;
    int32_t Found = -1;
    for (const int32_t Index : Group->second)
        if (Waiting(State.Database[static_cast<size_t>(Index)], State.Walks[static_cast<size_t>(Index)])) Found = Index;
    if (Found < 0) return false;
    for (const int32_t Index : Group->second) {
        TStreamWalk& Walk = State.Walks[static_cast<size_t>(Index)];
        const bool Repeat = (State.Database[static_cast<size_t>(Index)].Flags & ZlxRepeat) != 0;
        if (Walk.Matched && !Repeat) continue;
        if (Repeat && Index != Found) continue;
        Walk.Matched = true;
        Walk.Finished = false;
        Walk.ChunkIndex = 0;
        Walk.StreamStart = Step.Offset + Position;
        // A repeat stream stays in the index: the step's filter is made
        // once, and it must let the stream's later places through.
        if (!Repeat) State.Index.Drop(Index);
    }
    State.CurrentStream = Found;
    State.LastPlainRecord = -1;
    State.HistoryRecord = -1;
    return true;
}

// Moves the scan position to the next position where a stream is found and
// follows it; false (scan position at the limit) if there is none.
bool SearchFrom(TEncoderState& State, const TEncodeStep& Step, TRowSink& Sink) {
    if (State.Index.Empty() || State.ScanPosition >= State.SearchEnd) {
        State.ScanPosition = State.ScanLimit;
        return false;
    }
    if (!State.CandidatesReady) FindCandidates(State, Step, Sink);
    for (uint32_t Position = NextCandidate(State, State.ScanPosition); Position < State.SearchEnd;
         Position = NextCandidate(State, Position + 1)) {
        if (SearchAt(State, Step, Position)) {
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
void WalkStream(TEncoderState& State, TEncodeStep& Step, TRowSink& Sink) {
    const TDatabaseStream& Stream = State.Database[static_cast<size_t>(State.CurrentStream)];
    const std::vector<TChunkRecord>& Chunks = Stream.Chunks;
    TStreamWalk& Walk = State.Walks[static_cast<size_t>(State.CurrentStream)];
    const int64_t ViewOffset = Step.Offset;
    while (!Walk.Finished) {
        const TChunkRecord& Record = Chunks[static_cast<size_t>(Walk.ChunkIndex)];
        const int64_t Start = Walk.StreamStart + Record.StartOffset;
        if (Start < ViewOffset + State.ScanPosition || Start > ViewOffset + State.ScanLimit) return;
        const auto Position = static_cast<uint32_t>(Start - ViewOffset);
        State.ScanPosition = Position;
        try {
            DecodeChunkIntoRow(State, Step, Sink, Stream, Walk.ChunkIndex, Position);
        } catch (const TPipelineStopped&) {
            throw;
        } catch (...) {
            // The chunk gets no row; its bytes stay raw.
        }
        // The record's own size, whatever the decode said; a negative one
        // moves the scan back (32-bit unsigned arithmetic), and the chunks
        // this may find out of order are dropped as overlapping.
        State.ScanPosition = Position + static_cast<uint32_t>(Record.PackedSize);
        if (++Walk.ChunkIndex == static_cast<int32_t>(Chunks.size())) Walk.Finished = true;
        // A repeat stream is searched again after its walk, so a walk must
        // move on: one record that covers no bytes ends it.
        if (Record.PackedSize <= 0 && (Stream.Flags & ZlxRepeat) != 0) Walk.Finished = true;
    }
}

}  // namespace

namespace {

// Adds a row to the followed stream's history, and drops from its front
// what no replayed row after it can reach: past a stream's first row, past
// LongReplayWarmUp bytes or ReplayHistoryBlocks rows, or all of it once it would
// pass ReplayHistoryLimit.
void ClearHistory(TEncoderState& State) {
    State.HistoryTypes.clear();
    State.HistorySizes.clear();
    State.HistoryOffsets.clear();
    State.HistoryFirst = 0;
}

// Room for Size more bytes in the history chunk: a new chunk when the one
// there is full, into which the rows still history are copied first.
void MakeHistoryRoom(TEncoderState& State, int32_t Size) {
    const std::shared_ptr<THistoryChunk>& Old = State.HistoryChunk;
    if (Old && Old->Used + Size <= Old->Capacity) return;
    const size_t First = State.HistoryFirst;
    const int64_t From = First < State.HistoryOffsets.size() ? State.HistoryOffsets[First] : (Old ? Old->Used : 0);
    const int64_t Live = Old ? Old->Used - From : 0;
    auto Chunk = std::make_shared<THistoryChunk>();
    // Many rows each, so that a new chunk, and the copy of the rows still
    // history into it, is rare.
    Chunk->Capacity = std::max(State.HistoryChunkBytes, 2 * (Live + Size));
    Chunk->Bytes.reset(static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(Chunk->Capacity))));
    if (!Chunk->Bytes) throw std::bad_alloc();
    if (Live > 0) std::memcpy(Chunk->Bytes.get(), Old->Bytes.get() + From, static_cast<size_t>(Live));
    Chunk->Used = Live;
    const auto Dropped = static_cast<long>(First);
    State.HistoryTypes.erase(State.HistoryTypes.begin(), State.HistoryTypes.begin() + Dropped);
    State.HistorySizes.erase(State.HistorySizes.begin(), State.HistorySizes.begin() + Dropped);
    State.HistoryOffsets.erase(State.HistoryOffsets.begin(), State.HistoryOffsets.begin() + Dropped);
    for (int64_t& Offset : State.HistoryOffsets) Offset -= From;
    State.HistoryFirst = 0;
    State.HistoryChunk = std::move(Chunk);
}

void AddToHistory(TEncoderState& State, TTypeCode Type, const uint8_t* Plain, int32_t Size) {
    if (Size > ReplayHistoryLimit) {
        ClearHistory(State);
        return;
    }
    MakeHistoryRoom(State, Size);
    THistoryChunk& Chunk = *State.HistoryChunk;
    State.HistoryTypes.push_back(Type);
    State.HistorySizes.push_back(Size);
    State.HistoryOffsets.push_back(Chunk.Used);
    if (Size > 0) std::memcpy(Chunk.Bytes.get() + Chunk.Used, Plain, static_cast<size_t>(Size));
    Chunk.Used += Size;
    int64_t Bytes = 0;
    size_t Keep = State.HistoryTypes.size();
    while (Keep > State.HistoryFirst && State.HistoryTypes.size() - Keep < ReplayHistoryBlocks) {
        const int64_t Next = State.HistorySizes[Keep - 1];
        if (Bytes + Next > ReplayHistoryLimit) break;
        --Keep;
        Bytes += Next;
        if (MayBeginHistory(State.HistoryTypes[Keep]) || Bytes >= LongReplayWarmUp) break;
    }
    State.HistoryFirst = Keep;
}

// The bytes a chunk of Stream's record RecordIndex reads ahead, decoded
// into Buffer from the next record: how many, or -1 where that record
// cannot give them (none, linked or replayed, before the chunk's end or
// past the step, not decoding).
int32_t ReadAhead(const TEncodeStep& Step, const TDatabaseStream& Stream, int32_t RecordIndex, int64_t ChunkEnd,
                  int64_t StreamStart, TMemoryStream& Buffer) {
    const size_t Next = static_cast<size_t>(RecordIndex) + 1;
    if (Next >= Stream.Chunks.size()) return -1;
    const TChunkRecord& Record = Stream.Chunks[Next];
    const std::optional<TSetting> Setting = RecordSetting(Record.ChunkType, TypeTableOf(Stream));
    if (!Setting || Setting->Linked() || Setting->Replayed() || Setting->Form != ESettingForm::PlainBlock) return -1;
    const int64_t Start = StreamStart + Record.StartOffset;
    if (Start < ChunkEnd || Start >= Step.Offset + Step.Length) return -1;
    const auto Position = static_cast<uint32_t>(Start - Step.Offset);
    const TTakenChunk Taken = TakeChunk(Step.Memory() + Position, Step.Length - Position, Record.PackedSize,
                                        Record.UnpackedSize, Setting, {}, Buffer, PlainSizeRule(TypeTableOf(Stream)));
    if (Taken.Verdict != TTakeVerdict::Candidate) return -1;
    return std::min(Taken.UnpackedSize, FixedOutputAhead);
}

}  // namespace

void DecodeChunkIntoRow(TEncoderState& State, TEncodeStep& Step, TRowSink& Sink, const TDatabaseStream& Stream,
                        int32_t RecordIndex, uint32_t Position) {
    const TChunkRecord& Record = Stream.Chunks[static_cast<size_t>(RecordIndex)];
    // Whatever happens to this chunk, the plain bytes held are no longer
    // those of the record before the next one, and the history goes on only
    // if it becomes a row that a history may hold.
    const bool Follows = RecordIndex > 0 && State.LastPlainRecord == RecordIndex - 1;
    const bool HistoryFollows = RecordIndex > 0 && State.HistoryRecord == RecordIndex - 1;
    State.LastPlainRecord = -1;
    State.HistoryRecord = -1;
    const int64_t Start = Step.Offset + Position;
    if (State.EmittedEnd > Start) return;
    const std::optional<TSetting> Setting = RecordSetting(Record.ChunkType, TypeTableOf(Stream));
    const bool Linked = Setting && Setting->Linked();
    const bool Replayed = Setting && Setting->Replayed();
    if (Linked && !Follows) return;
    // A replayed chunk's history: the last rows of the followed stream, as
    // many as the rule takes, the end of the history chunk.
    int32_t HistoryRows = 0;
    int64_t HistoryAt = 0;
    if (Replayed) {
        const size_t End = State.HistoryTypes.size();
        const auto Held = static_cast<int32_t>(End - State.HistoryFirst);
        HistoryRows = !HistoryFollows ? -1 : ReplayHistory(*Setting, [&State, Held, End](int32_t J) {
            return J > Held ? std::nullopt
                            : std::optional(std::pair{State.HistoryTypes[End - static_cast<size_t>(J)],
                                                      int64_t{State.HistorySizes[End - static_cast<size_t>(J)]}});
        });
        if (HistoryRows < 0) return;
        HistoryAt = State.HistoryOffsets[End - static_cast<size_t>(HistoryRows)];
    }
    const TDictionary Before =
        Replayed
            ? TDictionary{State.HistoryChunk->Bytes.get() + HistoryAt,
                          static_cast<int32_t>(State.HistoryChunk->Used - HistoryAt),
                          State.HistorySizes.data() + (State.HistorySizes.size() - static_cast<size_t>(HistoryRows)),
                          HistoryRows}
            : TDictionary{State.LastPlain.data(), static_cast<int32_t>(Linked ? State.LastPlain.size() : 0)};
    const int32_t DictionarySize = Linked ? Before.Size : 0;
    TMemoryStream& Buffer = *State.ScanBuffer;
    // A `.zlx` plain block's record size is a bound: the buffer is grown to
    // it for the decode, but the row, its kept bytes and what it reserves
    // are the size the block decodes to.
    const TTakenChunk Taken =
        TakeChunk(Step.Memory() + Position, Step.Length - Position, Record.PackedSize, Record.UnpackedSize, Setting,
                  Before, Buffer, PlainSizeRule(TypeTableOf(Stream)));
    if (Taken.Verdict == TTakeVerdict::NoRow) return;
    int32_t Ahead = 0;
    if (Setting && Setting->ReadsAhead() && Taken.Verdict == TTakeVerdict::Candidate) {
        Ahead = ReadAhead(Step, Stream, RecordIndex, Start + Taken.PackedSize, Start - Record.StartOffset,
                          *State.AheadBuffer);
        if (Ahead < 0) return;
    }
    const int64_t Kept = Taken.KeptBytes() + Ahead;
    if (Step.ScratchUsed + Kept > State.ScratchLimit) return;

    TStepRow Row;
    Row.InputOffset = Position;
    Row.PackedSize = Taken.PackedSize;
    Row.UnpackedSize = Taken.UnpackedSize + Ahead;
    const bool Candidate = Taken.Verdict == TTakeVerdict::Candidate;
    Row.Type = Candidate ? SettingType(*Setting) : ChunkRejected;
    Row.Linked = Candidate && (Linked || Replayed);
    // A row that joins the history has its bytes there a second time.
    const bool JoinsHistory = Candidate && MayBeInHistory(Row.Type);
    if (Kept > 0) {
        const int64_t Held = Kept + (Row.Linked ? DictionarySize : 0) + (JoinsHistory ? Kept : 0);
        Sink.ReserveDecoded(Step, Held);
        if (Ahead == 0) {
            // The decode buffer becomes the row's: its bytes are not copied.
            Row.Decoded.reset(Buffer.Release(Kept));
        } else {
            Row.Decoded.reset(static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(Kept))));
            if (!Row.Decoded) throw std::bad_alloc();
            std::memcpy(Row.Decoded.get(), Buffer.Memory(), static_cast<size_t>(Taken.KeptBytes()));
            std::memcpy(Row.Decoded.get() + Taken.KeptBytes(), State.AheadBuffer->Memory(), static_cast<size_t>(Ahead));
        }
        if (Row.Linked && DictionarySize > 0) {
            Row.Dictionary.reset(static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(DictionarySize))));
            if (!Row.Dictionary) throw std::bad_alloc();
            std::memcpy(Row.Dictionary.get(), Before.Data, static_cast<size_t>(DictionarySize));
            Row.DictionarySize = DictionarySize;
        }
    }
    if (Row.Linked && Replayed) {
        Row.History = State.HistoryChunk;
        Row.HistoryData = Before.Data;
        Row.HistorySize = Before.Size;
        Row.HistoryBlocks.assign(Before.Blocks, Before.Blocks + Before.BlockCount);
    }
    // A decode of a hostile size leaves no buffer of that size behind.
    if (Buffer.Capacity() > ScanBufferKept) State.ScanBuffer = std::make_unique<TMemoryStream>();
    if (State.AheadBuffer->Capacity() > ScanBufferKept) State.AheadBuffer = std::make_unique<TMemoryStream>();
    Step.Rows.push_back(std::move(Row));
    Step.ScratchUsed += Kept;
    State.EmittedEnd = Start + Taken.PackedSize;
    if (!Candidate) {
        ClearHistory(State);
        return;
    }
    const TStepRow& Made = Step.Rows.back();
    // The rows after it may replay it.
    if (MayBeInHistory(Made.Type)) {
        if (MayBeginHistory(Made.Type) || !HistoryFollows) ClearHistory(State);
        AddToHistory(State, Made.Type, Made.Decoded.get(), Made.UnpackedSize);
        State.HistoryRecord = RecordIndex;
    }
    // The next record may be linked to this one: its dictionary is the end
    // of these plain bytes.
    const size_t Next = static_cast<size_t>(RecordIndex) + 1;
    if (Next < Stream.Chunks.size()) {
        const std::optional<TSetting> NextSetting = RecordSetting(Stream.Chunks[Next].ChunkType, TypeTableOf(Stream));
        if (NextSetting && NextSetting->Linked()) {
            const int32_t Tail = std::min(Made.UnpackedSize, LinkedDictionarySize);
            State.LastPlain.assign(Made.Decoded.get() + Made.UnpackedSize - Tail,
                                   Made.Decoded.get() + Made.UnpackedSize);
            State.LastPlainRecord = RecordIndex;
        }
    }
    // A row that never reaches a worker must not go out as kept.
    try {
        Sink.QueueRow(Step, Step.Rows.back());
    } catch (...) {
        Step.Rows.back().Type = ChunkRejected;
        throw;
    }
}

void MarkSegment(TEncoderState& State, const TEncodeStep& Step, int64_t Segment) {
    const int64_t First = State.CandidateFirstWord + Segment * SegmentWords;
    const int64_t End = std::min(First + SegmentWords, State.CandidateEndWord);
    State.Index.MarkCandidates(Step.Memory(), First, End, State.SearchEnd, State.CandidateWords.get());
}

void PrepareSearch(TEncoderState& State) {
    State.Index.Build(State.Database);
    State.Walks.assign(State.Database.size(), TStreamWalk{});
    State.SignatureGroups.clear();
    for (size_t I = 0; I < State.Database.size(); ++I) {
        const TDatabaseStream& Stream = State.Database[I];
        // A stream without chunk records is never found.
        if (Stream.Chunks.empty()) continue;
        const std::string_view Signature(reinterpret_cast<const char*>(Stream.Signature), SignatureSize);
        State.SignatureGroups[Signature].push_back(static_cast<int32_t>(I));
    }
}

void ScanStep(TEncoderState& State, TEncodeStep& Step, TRowSink& Sink) {
    const int64_t ViewSize = Step.Length;
    State.ScanPosition = 0;
    State.ScanLimit = static_cast<uint32_t>(std::min<int64_t>(ViewSize, WindowStep));
    State.SearchEnd = ViewSize < SignatureSize
                          ? 0
                          : static_cast<uint32_t>(std::min<int64_t>(State.ScanLimit, ViewSize - SignatureSize + 1));
    State.CandidatesReady = false;

    while (State.ScanPosition < State.ScanLimit) {
        if (State.CurrentStream == -1 && !SearchFrom(State, Step, Sink)) break;
        const TStreamWalk& Walk = State.Walks[static_cast<size_t>(State.CurrentStream)];
        if (!Walk.Finished) WalkStream(State, Step, Sink);
        // The walk stopped at a record outside this step: go on next step.
        if (!Walk.Finished) break;
        // Searching resumes where the stream's last chunk ended, and for a
        // repeat stream past where it was found, or it would be found there
        // again.
        const TDatabaseStream& Followed = State.Database[static_cast<size_t>(State.CurrentStream)];
        const int64_t Past = Walk.StreamStart + 1 - Step.Offset;
        if ((Followed.Flags & ZlxRepeat) != 0 && Past > State.ScanPosition)
            State.ScanPosition = static_cast<uint32_t>(std::min<int64_t>(Past, State.ScanLimit));
        State.CurrentStream = -1;
    }
}

}  // namespace zeridez
