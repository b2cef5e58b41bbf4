// What decode mode's threads share: the stream blocks in flight, the ready
// batches of rows, the byte queue of gaps and raw blocks, the memory budgets,
// and the worker pool and writer thread; and `TLocked`, the way every thread
// takes the lock.  Pipeline.cpp explains the threads and how they hand work
// to one another; everything marked "under Lock" is read and written only
// with `Lock` held.
//
// Member order matters for unwinding: the threads are declared last, so they
// are destroyed first, and each one's destructor waits for its procedure to
// return before the blocks and pages it reads are freed.  The destructor
// raises `Abort` before that, so no procedure is left waiting for a signal
// that will never come.
#pragma once

#include <array>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "buffers/LargeMemory.h"
#include "buffers/MemoryStream.h"
#include "buffers/Stream.h"
#include "codec/Chunk.h"
#include "codec/SubBlockPieces.h"
#include "common/ByteBudget.h"
#include "common/LargestFirst.h"
#include "common/Thread.h"
#include "common/WorkerPool.h"
#include "container/Checks.h"
#include "decoder/ContainerInput.h"

namespace zeridez {

struct TStreamBlock;

// A run of consecutive rows of one block that one worker recompresses in row
// order: a single large row, or small rows gathered until they are worth a
// hand-over; or one sub-block of a large sub-block chunk, compressed as a
// piece (codec/SubBlockPieces.h), the row's pieces each a batch of their own,
// in order.  Set by the reader before the batch is queued, then written only
// by its worker until `Done`; the writer reads it after `Done`.
struct TRowBatch {
    TStreamBlock* Block = nullptr;
    int32_t FirstRow = 0;
    int32_t RowCount = 0;
    uint32_t FirstOffset = 0;     // the first row's slot in the block's data area
    int64_t FirstDictionary = 0;  // where its first linked row's dictionary lies in the block's dictionaries
    int64_t Bytes = 0;            // decoded bytes of its rows or its piece: the scheduling key
    // The sub-block of its one row, or -1 for whole rows.  A piece's result
    // lies over the start of its own sub-block's slot, which no other piece
    // reads, when it fits before the 64 KiB that the next piece reads as
    // its window; else in Spill.
    int32_t Piece = -1;
    uint32_t PieceLength = 0;
    // In a checked container, the row check of the piece's result, which
    // the writer joins with the row's other pieces' before it writes any.
    uint32_t PieceCheck = 0;
    // Results longer than their slot, back to back in row order; or the
    // piece's result.
    std::vector<uint8_t> Spill;
    // Rows from FailedRow on have no result; Failure says why.
    int32_t FailedRow = -1;
    std::exception_ptr Failure;
    bool Done = false;  // under Lock
};

// One stream block from its header to its last written byte.  The reader
// fills the row table and data area; workers put each row's result over its
// slot (or into their batch's spill) and its length into `PackedLengths`.
//
// A linked row is rebuilt after the end of the row before it, whose slot its
// own worker may be overwriting at that moment; so each linked row gets a
// copy of those bytes in `Dictionaries`, back to back in row order, which the
// reader writes before it hands on the batch of the row they come from (and
// so before the linked row's own batch).  Workers only read them.
//
// A replayed row is rebuilt after its history, whole rows before it
// (Setting.h's ReplayHistory), some of them maybe of the blocks before.  Each
// row that is in some replayed row's history is copied once into `History`,
// in row order after the rows carried from the blocks before, under the same
// rule as the dictionaries; a replayed row's history is one run of it.
struct TReplayPlace {
    int64_t At = 0;     // its history's first byte in History
    int32_t First = 0;  // its history's first row in HistorySizes
    int32_t Count = 0;  // rows of its history; 0 for a row that is not replayed
    int64_t Bytes = 0;  // plain bytes of its history
};
struct TStreamBlock {
    int32_t RowCount = 0;
    int64_t Total = 0;
    int64_t Charge = 0;  // bytes counted against the budget while in flight
    // The container is marked: a type names any setting, and rows may be linked.
    bool Extended = false;
    // The container is checked: Checks holds each row's check, which its
    // worker compares with the row's result before the row may be written.
    bool Checked = false;
    // Its place among the container's stream blocks, from 1, for messages.
    int64_t Number = 0;
    int32_t CarriedSize = 0;  // bytes of the last row of the stream block before, up to a dictionary's
    int64_t DictionaryBytes = 0;
    std::vector<uint32_t> Sizes;
    std::vector<TTypeCode> Types;
    std::vector<uint32_t> Checks;
    std::unique_ptr<uint32_t[]> PackedLengths;
    TLargeBytes Data;
    std::unique_ptr<uint8_t[]> Dictionaries;
    // Replayed rows: each row's place in History (empty when none is
    // replayed), the sizes of History's rows, and where each row of the
    // block lies in History (-1 for none).
    std::vector<TReplayPlace> Replays;
    std::vector<int32_t> HistorySizes;
    std::vector<int64_t> HistoryOffsets;
    int64_t HistoryBytes = 0;
    int64_t HistoryCarried = 0;  // its first bytes, the rows carried from the blocks before
    std::unique_ptr<uint8_t[]> History;
    // References stay valid as the reader appends.
    std::deque<TRowBatch> Batches;
};

// What the writer does next, in container order.
struct TOutputItem {
    std::unique_ptr<TStreamBlock> Block;  // a stream block, or null for a raw block
    int64_t RawLength = 0;                // the raw block's bytes in the byte queue
};

// A page of the byte queue: gap records and raw bytes in container order.
// A run's first page of the byte queue; later ones double up to PageSize.
constexpr int32_t FirstPageCapacity = 1 << 16;

struct TQueuePage {
    std::unique_ptr<uint8_t[]> Bytes;
    int32_t Capacity = 0;   // bytes it holds when full; at most PageSize
    int32_t Published = 0;  // under Lock: bytes the writer may take
};

// Per worker: its output buffer and the results of empty rows, which do not
// depend on anything but their setting, by its type byte.
struct TWorkerScratch {
    std::unique_ptr<TMemoryStream> Out = std::make_unique<TMemoryStream>();
    std::array<std::vector<uint8_t>, 256> Empty;
    std::bitset<256> EmptyKnown;
};

struct TDecoderState {
    TDecoderState(TStream& Input, TStream& Output, int32_t Processors);
    ~TDecoderState();
    TDecoderState(const TDecoderState&) = delete;
    TDecoderState& operator=(const TDecoderState&) = delete;

    TContainerInput Input;
    TStream& Output;

    // Bytes of blocks (their charges) and pages not yet written out, and of
    // those the pages; each has its own lock, and the reader is the only
    // taker.  Both are stopped with Abort.
    TByteBudget InFlight;
    TByteBudget QueuedPages;

    std::mutex Lock;
    std::condition_variable WriterWake;  // item, bytes or awaited batch arrived, reader done, abort
    std::condition_variable WorkerWake;  // batch queued, stop, abort

    // Under Lock.
    std::deque<TOutputItem> Items;
    std::deque<std::unique_ptr<TQueuePage>> Pages;
    std::vector<std::unique_ptr<TQueuePage>> SparePages;
    TLargestFirst<TRowBatch*> ReadyBatches;  // by decoded bytes
    const TRowBatch* Awaited = nullptr;      // the batch the writer waits for
    bool WriterWaiting = false;
    int32_t IdleWorkers = 0;
    int32_t WakesPending = 0;  // idle workers woken that have not yet run
    bool ReaderDone = false;
    bool Stopping = false;
    bool Abort = false;

    // The reader's own: the page it fills (also the back of `Pages`) and how
    // far.
    TQueuePage* Filling = nullptr;
    int32_t Filled = 0;
    int32_t FilledPublished = 0;
    // Pages start small so that a small container does not cost a whole
    // page; each is charged as a whole one.
    int32_t NextPageCapacity = FirstPageCapacity;
    std::vector<TOutputItem> HeldItems;  // queued, not yet published
    bool WorkersStarted = false;
    // The container began with the extension marker, and of the checked
    // version; set before any block is queued, so everything that takes a
    // block afterwards sees them.
    bool Marked = false;
    bool Checked = false;
    // Blocks read so far, for the numbers in messages; the raw check of the
    // block being read.
    int64_t StreamBlocks = 0;
    int64_t RawBlocks = 0;
    TRawCheck RawCheck;
    // A checked container's end record, once read; the driver compares it
    // with the writer's digest when both threads are done.
    bool EndRecordRead = false;
    int64_t EndLength = 0;
    TDigest EndDigest{};
    // A stream block came before (so a row did), and the last bytes of its
    // last row, up to a dictionary's, for a linked first row of the next one;
    // a raw block in between leaves them.  Kept in marked containers only.
    bool RowSeen = false;
    std::vector<uint8_t> Carried;
    // The last rows of the blocks before that a replayed row of a later
    // block may have in its history: their types, sizes and bytes back to
    // back, oldest first; and those of the block being read that join them.
    struct TCarriedRows {
        std::vector<TTypeCode> Types;
        std::vector<int32_t> Sizes;
        std::vector<uint8_t> Bytes;
    };
    TCarriedRows CarriedRows;
    TCarriedRows NextCarried;
    int32_t NextCarriedFrom = 0;  // the block's first row that NextCarried holds

    // The writer's own: the block it writes, kept here rather than on its
    // stack so that a block whose rows are still being worked on outlives
    // a writer that stops early; and the front page, how much of it was
    // published when it last looked and how much it has taken.
    std::unique_ptr<TStreamBlock> Writing;
    // In a checked container, the digest of every byte written.
    TInputDigest Written;
    TQueuePage* Front = nullptr;
    int32_t FrontSeen = 0;  // its published length when last looked at
    int32_t TakenFromFront = 0;

    // Whether large sub-block chunks are compressed as pieces; the reader
    // asks it before it cuts such a row.
    TPieceSwitch Pieces;

    // Last, so that they are destroyed first (see above).
    TWorkerPool<TWorkerScratch> Pool;
    TThread Writer;
};

// The lock, and the wakes decided while it is held, delivered once it is
// released: a thread woken under the lock would only block on it again.
class TLocked {
public:
    explicit TLocked(TDecoderState& Shared) : State(Shared), Guard(Shared.Lock) {}
    ~TLocked() { Release(); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

    void WakeWriter() { Writer = true; }
    void WakeWorkers(int32_t Count) { Workers += Count; }

    // Waits on Wake, unless wakes were pending: then it delivers them and
    // returns at once, and the caller, who loops, checks again.
    void Wait(std::condition_variable& Wake) {
        if (Writer || Workers > 0) {
            Release();
            Guard.lock();
            return;
        }
        Wake.wait(Guard);
    }
    // For work that must not hold the lock; the caller checks again after.
    void Unlock() { Release(); }
    void Relock() { Guard.lock(); }

private:
    void Release() {
        if (!Guard.owns_lock()) return;
        Guard.unlock();
        if (Writer) State.WriterWake.notify_one();
        for (; Workers > 0; --Workers) State.WorkerWake.notify_one();
        Writer = false;
    }

    TDecoderState& State;
    std::unique_lock<std::mutex> Guard;
    bool Writer = false;
    int32_t Workers = 0;
};

}  // namespace zeridez
