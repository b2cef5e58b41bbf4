// Decode mode's pipeline: one reader, recompression workers, one writer, for
// the whole container at once.
//
//   reader   (the thread that called Decode) reads the container front to
//            back through a buffer.  For a raw block it queues an item and
//            streams the bytes into the byte queue.  For a stream block it
//            reads and checks the rows, waits until the block fits the
//            memory budget, allocates the data area, queues the block's item,
//            then reads the data area in pieces of 1 MiB; after each piece it
//            cuts the rows that have fully arrived into batches (a row of
//            256 KiB or more alone, smaller rows together up to 256 KiB or
//            4,096 rows) and queues them, largest first; a sub-block chunk
//            that would stand alone goes as one batch per sub-block, when the
//            library makes the linked stream's bytes that way (the piece
//            switch), so one large chunk spreads over every worker.  In a
//            marked container it first copies the end of every row that a
//            linked row is rebuilt after into the block's dictionaries, and
//            the end of the block's last row for the next block, since a
//            row's worker overwrites its slot with its result; so too each
//            whole row that a replayed row's history holds, once, into the
//            block's history, and the block's last rows that a later
//            block's replayed rows may reach.  A replayed row depends only
//            on rows before it, as a linked one does, and a fixed-output
//            row that reads ahead carries the bytes after its cluster that
//            it reads, so no row depends on a row after it, and the order
//            in which workers take rows does not matter.  Then it
//            streams the block's gap records into the byte queue and goes on
//            to the next block, while the workers and the writer still work
//            on this one.
//   workers  (one per processor) take the largest ready batch of any block in
//            flight, recompress its rows in row order, put each result over
//            its own slot when it fits and otherwise into the batch's spill,
//            and mark the batch done.  A row that fails ends its batch: the
//            failure is kept with the batch, the later rows are not tried.
//            A piece's result goes over the start of its own sub-block's
//            slot when it leaves the slot's last 64 KiB alone, which the next
//            piece reads as its window, and into the batch's spill otherwise.
//   writer   (a thread) takes the items in container order and writes them:
//            a raw block from the byte queue; a stream block as gap 0, row 0,
//            gap 1, ..., waiting for each batch when it gets to the batch's
//            first row (a chunk's pieces one by one, each written as soon
//            as it is done), and for each gap's bytes in the queue.  Gaps come
//            after the data area in the container, so by the time the writer
//            has gap 0 of a block, every batch of the block is queued
//            and the block passed its checks.  A failed row is written as
//            nothing (of a chunk in pieces, the pieces before the failed
//            one): the writer writes out what it holds and rethrows the
//            row's failure.  A block it has written is freed and its budget
//            returned.  Small writes are gathered in a 256 KiB buffer, which
//            is written out before the writer waits for anything.
//
// Checks, in a checked container (container/Checks.h): the reader feeds
// every raw record to the block's raw check as it queues it and compares the
// check after the block's last one, so raw bytes are checked once their
// block is read, and a damaged one may be written before the run fails; a
// worker compares each whole row's result with its row check before it
// marks the batch done, so a row that differs is a failed row and is never
// written; the pieces of a row each carry their own check, and the writer
// waits for all of a row's pieces and joins their checks before it writes
// the first; and the writer feeds every byte it writes to the digest that
// the driver compares with the end record once both threads are done.  None
// of this runs on one thread for all rows: the costly checks are the
// workers'.
//
// Signals: one mutex (`Lock`) guards every hand-over, with two condition
// variables, one per kind of waiter: the writer waits on `WriterWake` for an
// item, queued bytes or the batch it named in `Awaited`, the workers on
// `WorkerWake` for a batch.  The reader waits only for memory, in the byte
// budgets `InFlight` and `QueuedPages`, which have locks of their own and
// wake it when the writer returns a block or a page.  Each side notifies only
// when the other side has said it waits, so a block that flows through
// without waiting costs a few uncontended locks.  Bytes move without the
// lock: the reader fills page space past what it has published, workers
// write their own rows' slots and their batch, and the lock that publishes
// them orders those writes before the reads on the other side.
//
// Memory: a stream block is admitted when the bytes in flight (blocks not yet
// written, counted at their data area, dictionaries and history plus
// `RowCharge` per row, and queued pages) stay within `FixedBudget` plus twice the largest block in flight or
// being admitted, so that blocks of the largest size the encoder writes flow
// two at a time: while one waits for its slowest row, the next one feeds the
// other workers.  Pages are also held to `QueueLimit`.  The writer always frees
// what precedes what it waits for, so a wait for budget always ends.  Workers
// take only rows of admitted blocks, so they never run further ahead of the
// writer than the budget.  Beyond it, as for a whole row whose result is
// longer than its slot, the spills of pieces wait for the writer, which
// frees each as it writes it: at most the bound of each piece's sub-block,
// so a row's spills never pass its own plain bytes by more than the
// library's worst-case margin.
//
// The rows carried for replayed rows of later blocks are the reader's own,
// outside the budget: at most ReplayHistoryLimit bytes and
// ReplayHistoryBlocks rows, as the history of one row.
//
// Ends: when the reader fails (a cut or malformed container, no memory), the
// writer still writes everything the reader completed and then returns; the
// driver reports the writer's failure if it had one (it lies earlier in the
// container), else the reader's.  When the writer fails it raises `Abort`
// and stops both budgets: the reader stops at its next wait or piece, the
// workers at their next batch.
//
// Reader.cpp holds the reader, Workers.cpp the workers, Writer.cpp the
// writer; what they share is in DecoderState.h.
#include "decoder/Pipeline.h"

#include <algorithm>
#include <optional>

#include "common/Errors.h"

namespace zeridez {

TSetting RowSetting(const TStreamBlock& Block, int32_t Row) {
    const TTypeCode Type = Block.Types[static_cast<size_t>(Row)];
    if (!Block.Extended) return UnextendedSetting(Type);
    // The reader let no type through that names no setting.
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    if (!Setting) throw ERecompressError();
    return *Setting;
}

int32_t RowDictionarySize(const TStreamBlock& Block, int32_t Row) {
    if (!Block.Extended || !RowSetting(Block, Row).Linked()) return 0;
    const int64_t Before = Row == 0 ? Block.CarriedSize : Block.Sizes[static_cast<size_t>(Row) - 1];
    return static_cast<int32_t>(std::min<int64_t>(Before, LinkedDictionarySize));
}

// A worker that takes a batch and sees more wakes the next, so a burst of
// batches costs one wake each, never a crowd of workers racing for one.
void WakeWorkersFor(TDecoderState& State, TLocked& Locked) {
    const auto Ready = static_cast<int32_t>(State.ReadyBatches.Count());
    const int32_t Wanted = std::min(State.IdleWorkers, Ready) - State.WakesPending;
    if (Wanted <= 0) return;
    State.WakesPending += Wanted;
    Locked.WakeWorkers(Wanted);
}

void ReturnPage(TDecoderState& State) {
    State.InFlight.Return(PageSize);
    State.QueuedPages.Return(PageSize);
}

void StopWorkers(TDecoderState& State) {
    std::lock_guard<std::mutex> Guard(State.Lock);
    State.Stopping = true;
    State.WorkerWake.notify_all();
}

void AbortAll(TDecoderState& State) {
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        State.Abort = true;
        State.WriterWake.notify_all();
        State.WorkerWake.notify_all();
    }
    State.InFlight.Stop();
    State.QueuedPages.Stop();
}

}  // namespace zeridez
