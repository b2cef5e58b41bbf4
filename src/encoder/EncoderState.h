// The encoder's whole state, one instance per run, owned by `Encode`.
//
// Everything the scan, the verification workers and the writer need lives
// here and nowhere else; task procedures capture a reference to it.  The
// database is loaded into it right after construction.  Who may touch what
// is stated field by field; the threads and their signals are explained once,
// at the top of Pipeline.cpp.
//
// A step is the unit of the pipeline: its own copy of the input (WindowStep
// bytes plus the next WindowStep as look-ahead), the
// rows the scan made of it, and the decoded bytes of those rows.  A step lives
// from its read until the writer has written it, then its input buffer goes
// back to the free list and its decoded bytes are freed.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffers/LargeMemory.h"
#include "buffers/MemoryStream.h"
#include "buffers/Stream.h"
#include "codec/KeepRule.h"
#include "codec/SubBlockPieces.h"
#include "common/ByteBudget.h"
#include "common/LargestFirst.h"
#include "common/Thread.h"
#include "common/WorkerPool.h"
#include "container/Checks.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "encoder/SignatureIndex.h"
#include "encoder/StreamWalk.h"

namespace zeridez {

// The step's size, its input and its scratch limit (WindowStep,
// StepInputSize, StepScratchLimit) are the keep rule's, in the codec, since
// zeridez-db predicts the encoder's verdicts with the same bounds.

// Decoded bytes per stream block, unless a single stream is larger.
constexpr int32_t StreamBlockLimit = 0x10000000;

// The memory bound of the pipeline.  At most this many step inputs exist at a
// time (the step being scanned and those waiting for verification or the
// writer).
constexpr int32_t MaxStepInputs = 3;
// Decoded bytes of all steps in flight: the scan waits before it keeps more
// than this while an earlier step still holds decoded bytes.  A step alone
// may hold up to its scratch limit, as it needs to.
constexpr int64_t DecodedBudget = int64_t{384} << 20;

// What the verdict store did for a row (Verify.h says how it is chosen).
enum class TStoreTrust : uint8_t {
    None,       // not asked (no store, dropped, a linked row), or it does not vouch
    OnWord,     // it vouches, and the row is kept on its word without a compression
    Checking,   // it vouches, and the row is compressed all the same: a sample
    Confirmed,  // a sample whose compression gives the packed bytes back
    Refuted,    // a sample whose compression differs: the store lies
};

// The plain bytes of the rows that replayed rows may have in their history,
// back to back as the scan meets them.  Only the scan writes, and only past
// Used, which it never moves back; so the bytes before Used never change, and
// a row queued after them reads them on any worker without a lock (the queue's
// lock publishes them).  Replayed rows hold the chunk their history lies in
// until they are verified.
struct THistoryChunk {
    TLargeBytes Bytes;
    int64_t Capacity = 0;
    int64_t Used = 0;
};

// One chunk the scan decoded: a row of the step's stream table.  Written by
// the scan before the row is queued; afterwards only the worker that verifies
// it changes Type and Decoded, and the writer reads it once the step has no
// unverified row left.
struct TStepRow {
    uint32_t InputOffset = 0;  // first packed byte, from the start of the step's input
    int32_t PackedSize = 0;    // input bytes the chunk occupies
    int32_t UnpackedSize = 0;  // decoded bytes
    // The type of the record's setting as a container row carries it;
    // ChunkRejected once rejected.
    TTypeCode Type = 0;
    // Compressed after the plain bytes of the row just before it in scan
    // order, the previous chunk of its stream (or after its history, the
    // rows before it back to its stream's first: Setting.h's
    // ReplayHistory): kept only if that row is.
    bool Linked = false;
    // The decoded bytes, kept for verification and then for the writer;
    // null for a row rejected without verification and once rejected.
    TLargeBytes Decoded;
    // A sub-block chunk verified piece by piece: where each sub-block begins
    // in the packed bytes, set by the scan before its pieces are queued;
    // empty for a row verified whole.
    std::vector<uint32_t> PieceStarts;
    // Under the state's lock: pieces queued or being verified, and whether
    // one of them differed (the row is rejected once none is left).
    int32_t PiecesLeft = 0;
    bool PieceDiffered = false;
    // A linked row's copy of the end of the row before it (at most
    // LinkedDictionarySize bytes), kept only until it is verified.
    TLargeBytes Dictionary;
    int32_t DictionarySize = 0;
    // A replayed row's history: its bytes in the scan's history chunk, which
    // the row holds until it is verified, and the sizes of its rows.
    std::shared_ptr<const THistoryChunk> History;
    const uint8_t* HistoryData = nullptr;
    int32_t HistorySize = 0;
    std::vector<int32_t> HistoryBlocks;
    // Written by the worker that verifies the row (and by the writer when it
    // sends the row back for a compression); read by the writer.
    TStoreTrust Trust = TStoreTrust::None;
    // Compressed even if the store vouches for it: set by the scan for the
    // first row of each type it queues, before the row is queued.
    bool Sample = false;
    // In a checked container: the row check of the packed bytes, set by the
    // worker that finished the row's verification, if it kept the row; and
    // for a row verified as pieces, each piece's, set by that piece's worker.
    uint32_t Check = 0;
    std::vector<uint32_t> PieceChecks;
};

struct TEncodeStep {
    int64_t Offset = 0;  // absolute input offset of Input[0]
    int64_t Length = 0;  // valid bytes of Input, at most StepInputSize
    // StepInputSize bytes, or Length bytes for a step the source's end made
    // short; shared with the scan while it reads the next step (whose first
    // half is this step's second half).
    std::shared_ptr<uint8_t> Input;
    // In input order, never overlapping each other nor what earlier steps
    // kept.  Only the scan appends; elements never move.
    std::deque<TStepRow> Rows;
    // Scan only: decoded bytes of this step's rows kept for verification,
    // held against the scratch limit; it only grows.
    int64_t ScratchUsed = 0;
    // Its share of the decoded budget: kept bytes not yet freed (a rejected
    // row's go at once).  Changed only through the budget.
    int64_t DecodedHeld = 0;

    // Under the state's lock.
    int32_t Unverified = 0;  // rows queued or being verified
    bool Scanned = false;    // the scan has made its last row

    const uint8_t* Memory() const { return Input.get(); }
};

// A row queued for verification, whole or one sub-block of it.
struct TRowJob {
    TEncodeStep* Step = nullptr;
    TStepRow* Row = nullptr;
    int32_t Piece = -1;  // the sub-block, or -1 for the whole row
};

// Raised inside the scan when another thread has failed: the scan stops and
// the failure that is reported is the other thread's.
struct TPipelineStopped {};

struct TEncoderState {
    TEncoderState(TStream& Input, TStream& Output, int32_t Processors);
    ~TEncoderState();
    TEncoderState(const TEncoderState&) = delete;
    TEncoderState& operator=(const TEncoderState&) = delete;

    TStream& Input;
    TStream& Output;

    // --- The reader and the scan (main thread) ---

    // The source has delivered its last byte / the step just read is the
    // last one (it is still processed).
    bool SourceEnded = false;
    bool InputDone = false;
    // Absolute offset of the next step's input.
    int64_t NextOffset = 0;
    // The step read last, whose second half the next read copies.
    std::shared_ptr<uint8_t> PreviousInput;
    int64_t PreviousLength = 0;

    TDatabase Database;
    // The container is checked (container/Container.h): the rows carry
    // their checks, the blocks their raw checks, the end its record.  Set
    // before the run; read by the workers and the writer.
    bool Checked = false;
    // The verdicts zeridez-db recorded for the bound library: a row they
    // vouch for may be kept without compressing it (Verify.h).  Read-only
    // once the run starts, so every worker may look up in it.
    TVerdictStore Verdicts;
    // The walk of each stream of Database, in its order; set up with the
    // search at the start of a run.
    std::vector<TStreamWalk> Walks;
    TSignatureIndex Index;
    // The streams that take part in the search, grouped by their whole
    // signature, each group in database order: a position that passes the
    // index costs one hash and one compare, however many streams share
    // its first bytes.  The keys point into Database, which no longer moves.
    std::unordered_map<std::string_view, std::vector<int32_t>> SignatureGroups;

    // Scan of the current step.
    uint32_t ScanPosition = 0;
    uint32_t ScanLimit = 0;
    // Positions below this can hold a whole signature inside the step.
    uint32_t SearchEnd = 0;
    // Index in Database of the stream being followed, -1 for none; kept
    // from one step to the next.
    int32_t CurrentStream = -1;

    // Candidate positions of the current step, one bit per position from
    // word CandidateFirstWord up to CandidateEndWord (words of 64 positions
    // from the start of the step).  Filled by the filter the first time a
    // step searches; its segments are claimed under the lock, and FilterStep
    // is the step they are of.  Made at the first search for WindowStep
    // positions, or before it for fewer (an input that ends in its first
    // step: no step has more positions than its length).
    std::unique_ptr<uint64_t[]> CandidateWords;
    int64_t CandidateFirstWord = 0;
    int64_t CandidateEndWord = 0;
    bool CandidatesReady = false;

    // Absolute end of the last row the overlap rule kept, over the run.  It
    // also counts rows that the verification rejects later.
    int64_t EmittedEnd = 0;

    // A chunk whose kept decoded bytes would end past this in its step gets
    // no row.  Tests lower it to reach the limit with small data.
    int64_t ScratchLimit = StepScratchLimit;

    // The scan's decode buffer; only the scan touches it.  The second holds
    // the next record's plain bytes that a chunk reading ahead takes.
    std::unique_ptr<TMemoryStream> ScanBuffer;
    std::unique_ptr<TMemoryStream> AheadBuffer;
    // The last LinkedDictionarySize plain bytes of the followed stream's
    // chunk record LastPlainRecord, when that chunk became a row that went
    // to verification; -1 for none.  A linked chunk is decoded after them
    // only if they are its previous record's.
    std::vector<uint8_t> LastPlain;
    int32_t LastPlainRecord = -1;
    // The followed stream's last rows that a replayed row after them may
    // have in its history (the whole rows, oldest first: their types, sizes
    // and where they lie in HistoryChunk, back to back, at most
    // ReplayHistoryLimit bytes), when the last of them is the row of chunk
    // record HistoryRecord; -1 for none.  Rows from HistoryFirst on are
    // still history; the ones before are dropped all at once, once they are
    // many.
    std::vector<TTypeCode> HistoryTypes;
    std::vector<int32_t> HistorySizes;
    std::vector<int64_t> HistoryOffsets;
    size_t HistoryFirst = 0;
    std::shared_ptr<THistoryChunk> HistoryChunk;
    int32_t HistoryRecord = -1;
    // Bytes of a new history chunk, at least; tests lower it to make many.
    int64_t HistoryChunkBytes = int64_t{32} << 20;

    // The types of which the scan has queued a row (TStepRow::Sample); the
    // scan's only.
    std::bitset<256> QueuedTypes;

    // --- The writer ---

    // The types of which a row the store vouches for has been compressed, in
    // the order the writer takes the rows: the first such row of a type that
    // was kept on the store's word is sent back for a compression.
    std::bitset<256> SampledTypes;

    // Bytes at the start of the next step that the last written stream
    // already covers.
    int32_t Carry = 0;
    // Whether the last row of the steps written so far was kept: a linked
    // row after one that was not is rejected.
    bool LastRowKept = false;
    // Small container records gather here and go out in one write; bulk data
    // goes straight from a step's input or decoded bytes to the output.
    TMemoryStream Staging;
    // In a checked container: the raw check of the block being written, and
    // the digest of the input bytes written so far, in input order.
    TRawCheck RawCheck;
    TInputDigest InputDigest;

    // Tests fail a worker through this: called as a worker takes a row or a
    // piece of one (Piece as in TRowJob), its exceptions are not the row's
    // but the worker's.
    std::function<void(const TStepRow&, int32_t Piece)> RowTaken;

    // Whether sub-block chunks are verified as pieces; the scan asks it
    // before it queues such a row.  Tests may set it before the run.
    std::unique_ptr<TPieceSwitch> Pieces = std::make_unique<TPieceSwitch>();

    // --- Shared, under Lock ---

    std::mutex Lock;
    std::condition_variable WorkReady;  // to workers: a row or filter segment, or the end
    std::condition_variable StepReady;  // to the writer: a step may be complete
    std::condition_variable RoomFreed;  // to the scan: an input buffer or the last filter segment freed
    // Steps read and not yet taken by the writer, in step order.
    std::deque<std::unique_ptr<TEncodeStep>> InFlight;
    // By step, the oldest first, then by decoded size (JobOrder in
    // Pipeline.cpp).
    TLargestFirst<TRowJob> ReadyRows;
    // Whole step inputs (StepInputSize bytes) not in use; a short one is
    // freed when its step goes.  InputsMade counts both kinds in existence.
    std::vector<uint8_t*> FreeInputs;
    int32_t InputsMade = 0;
    // Filter segments of FilterStep: handed out, finished, in all.
    const TEncodeStep* FilterStep = nullptr;
    int64_t FilterNext = 0;
    int64_t FilterDone = 0;
    int64_t FilterTotal = 0;
    bool ScanEnded = false;     // no more steps will be read
    bool WorkersLeave = false;  // the writer is done: workers return
    bool Stopping = false;      // some thread failed: everyone stops
    // Set by the writer at the first step with a row that refuted the
    // store; workers then verify every row as if there were none.
    bool StoreDropped = false;
    std::exception_ptr Failure;  // the first failure

    // Decoded bytes of all steps in flight, each step's share its
    // DecodedHeld; its own lock.  Stopped with Stopping.
    TByteBudget Decoded{DecodedBudget};

    // Per-worker buffer w belongs to worker w for the whole run.  Declared
    // late so that it goes early: no task runs past the buffers.
    TWorkerPool<TMemoryStream> Pool;
    TThread Writer;
};

}  // namespace zeridez
