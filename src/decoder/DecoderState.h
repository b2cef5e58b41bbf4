// What decode mode's threads share: the stream blocks in flight, the ready
// batches of rows, the byte queue of gaps and raw blocks, the memory budget,
// and the worker pool and writer task.  Pipeline.cpp explains the threads and
// how they hand work to one another; everything marked "under Lock" is read
// and written only with `Lock` held.
//
// Member order matters for unwinding: the tasks are declared last, so they are
// destroyed first, and each task's destructor waits for its procedure to
// return before the blocks and chunks it reads are freed.  The destructor
// raises `Abort` before that, so no procedure is left waiting for a signal
// that will never come.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "buffers/LargeMemory.h"
#include "buffers/MemoryStream.h"
#include "buffers/Stream.h"
#include "common/Task.h"
#include "common/WorkerPool.h"
#include "decoder/ContainerInput.h"

namespace zeridez {

struct TStreamBlock;

// A run of consecutive rows of one block that one worker recompresses in row
// order: a single large row, or small rows gathered until they are worth a
// hand-over.  Set by the reader before the batch is queued, then written only
// by its worker until `Done`; the writer reads it after `Done`.
struct TRowBatch {
    TStreamBlock* Block = nullptr;
    int32_t FirstRow = 0;
    int32_t RowCount = 0;
    uint32_t FirstOffset = 0;  // the first row's slot in the block's data area
    int64_t Bytes = 0;         // decoded bytes of its rows: the scheduling key
    uint64_t Sequence = 0;     // order of arrival, for ties
    // Results longer than their slot, back to back in row order.
    std::vector<uint8_t> Spill;
    // Rows from FailedRow on have no result; Failure says why.
    int32_t FailedRow = -1;
    std::exception_ptr Failure;
    bool Done = false;  // under Lock
};

// One stream block from its header to its last written byte.  The reader
// fills the row table and data area; workers put each row's result over its
// slot (or into their batch's spill) and its length into `PackedLengths`.
struct TStreamBlock {
    int32_t RowCount = 0;
    int64_t Total = 0;
    int64_t Charge = 0;  // bytes counted against the budget while in flight
    std::vector<uint32_t> Sizes;
    std::vector<uint8_t> Types;
    std::unique_ptr<uint32_t[]> PackedLengths;
    TLargeBytes Data;
    // References stay valid as the reader appends.
    std::deque<TRowBatch> Batches;
};

// What the writer does next, in container order.
struct TOutputItem {
    std::unique_ptr<TStreamBlock> Block;  // a stream block, or null for a raw block
    int64_t RawLength = 0;                // the raw block's bytes in the byte queue
};

// A piece of the byte queue: gap records and raw bytes in container order.
struct TQueueChunk {
    std::unique_ptr<uint8_t[]> Bytes;
    int32_t Published = 0;  // under Lock: bytes the writer may take
};

// Per worker: its output buffer and the results of empty rows, which do not
// depend on anything but their chunk type.
struct TWorkerScratch {
    std::unique_ptr<TMemoryStream> Out = std::make_unique<TMemoryStream>();
    std::vector<uint8_t> EmptyPlain;
    bool EmptyPlainKnown = false;
    bool EmptySubBlocksKnown = false;
};

struct TBatchOrder {
    bool operator()(const TRowBatch* A, const TRowBatch* B) const {
        return A->Bytes != B->Bytes ? A->Bytes < B->Bytes : A->Sequence > B->Sequence;
    }
};

struct TDecoderState {
    TDecoderState(TStream& Input, TStream& Output, int32_t Processors);
    ~TDecoderState();
    TDecoderState(const TDecoderState&) = delete;
    TDecoderState& operator=(const TDecoderState&) = delete;

    TContainerInput Input;
    TStream& Output;

    std::mutex Lock;
    std::condition_variable ReaderWake;  // budget or queue room freed, or abort
    std::condition_variable WriterWake;  // item, bytes or awaited batch arrived, reader done, abort
    std::condition_variable WorkerWake;  // batch queued, stop, abort

    // Under Lock.
    std::deque<TOutputItem> Items;
    std::deque<std::unique_ptr<TQueueChunk>> Chunks;
    std::vector<std::unique_ptr<TQueueChunk>> SpareChunks;
    std::vector<TRowBatch*> ReadyBatches;  // a heap in TBatchOrder
    int64_t InFlight = 0;                  // bytes of blocks and chunks not yet written out
    int64_t QueuedBytes = 0;               // of which chunks
    std::multiset<int64_t> LiveCharges;
    const TRowBatch* Awaited = nullptr;  // the batch the writer waits for
    bool WriterWaiting = false;
    bool ReaderWaiting = false;
    int32_t IdleWorkers = 0;
    int32_t WakesPending = 0;  // idle workers woken that have not yet run
    bool ReaderDone = false;
    bool Stopping = false;
    bool Abort = false;

    // The reader's own: the chunk it fills (also the back of `Chunks`) and how
    // far, and the next batch's sequence number.
    TQueueChunk* Filling = nullptr;
    int32_t Filled = 0;
    int32_t FilledPublished = 0;
    std::vector<TOutputItem> HeldItems;  // queued, not yet published
    uint64_t NextSequence = 0;
    bool WriterStarted = false;
    bool WorkersStarted = false;
    // The container began with the extension marker; set before any block is
    // queued, so everything that takes a block afterwards sees it.
    bool Marked = false;

    // The writer's own: the block it writes, kept here rather than on its
    // stack so that a block whose rows are still being worked on outlives
    // a writer that stops early; and the front chunk, how much of it was
    // published when it last looked and how much it has taken.
    std::unique_ptr<TStreamBlock> Writing;
    TQueueChunk* Front = nullptr;
    int32_t FrontSeen = 0;  // its published length when last looked at
    int32_t TakenFromFront = 0;

    // Last, so that they are destroyed first (see above).
    TWorkerPool<TWorkerScratch> Pool;
    TTask Writer;
};

}  // namespace zeridez
