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
//            4,096 rows) and puts them on the ready heap.  Then it streams the
//            block's gap records into the byte queue and goes on to the next
//            block, while the workers and the writer still work on this one.
//   workers  (one per processor) take the largest ready batch of any block in
//            flight, recompress its rows in row order, put each result over
//            its own slot when it fits and otherwise into the batch's spill,
//            and mark the batch done.  A row that fails ends its batch: the
//            failure is kept with the batch, the later rows are not tried.
//   writer   (a task) takes the items in container order and writes them:
//            a raw block from the byte queue; a stream block as gap 0, row 0,
//            gap 1, ..., waiting for each batch when it gets to the batch's
//            first row, and for each gap's bytes in the queue.  Gaps come
//            after the data area in the container, so by the time the writer
//            has gap 0 of a block, every batch of the block is on the heap
//            and the block passed its checks.  A failed row is written as
//            nothing: the writer writes out what it holds and rethrows the
//            row's failure.  A block it has written is freed and its budget
//            returned.  Small writes are gathered in a 256 KiB buffer, which
//            is written out before the writer waits for anything.
//
// Signals: one mutex (`Lock`) guards every hand-over, with three condition
// variables, one per kind of waiter: the reader waits on `ReaderWake` for
// budget (the writer frees a block or a chunk), the writer on `WriterWake` for
// an item, queued bytes or the batch it named in `Awaited`, the workers on
// `WorkerWake` for a batch.  Each side notifies only when the other side has
// said it waits, so a block that flows through without waiting costs a few
// uncontended locks.  Bytes move without the lock: the reader fills chunk
// space past what it has published, workers write their own rows' slots and
// their batch, and the lock that publishes them orders those writes before
// the reads on the other side.
//
// Memory: a stream block is admitted when the bytes in flight (blocks not yet
// written, counted at their data area plus `RowCharge` per row, and queued
// chunks) stay within `FixedBudget` plus twice the largest block in flight or
// being admitted, so that blocks of the largest size the encoder writes flow
// two at a time: while one waits for its slowest row, the next one feeds the
// other workers.  Chunks are also held to `QueueLimit`.  The writer always frees
// what precedes what it waits for, so a wait for budget always ends.  Workers
// take only rows of admitted blocks, so they never run further ahead of the
// writer than the budget.
//
// Ends: when the reader fails (a cut or malformed container, no memory), the
// writer still writes everything the reader completed and then returns; the
// driver reports the writer's failure if it had one (it lies earlier in the
// container), else the reader's.  When the writer fails it raises `Abort`:
// the reader stops at its next wait or piece, the workers at their next batch.
#include "decoder/Pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "buffers/LargeMemory.h"
#include "codec/Chunk.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"
#include "container/BlockReader.h"

namespace zeridez {

namespace {

using TGuard = std::unique_lock<std::mutex>;

// The lock, and the wakes decided while it is held, delivered once it is
// released: a thread woken under the lock would only block on it again.
class TLocked {
public:
    explicit TLocked(TDecoderState& Shared) : State(Shared), Guard(Shared.Lock) {}
    ~TLocked() { Release(); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

    void WakeWriter() { Writer = true; }
    void WakeReader() { Reader = true; }
    void WakeWorkers(int32_t Count) { Workers += Count; }

    // Waits on Wake, unless wakes were pending: then it delivers them and
    // returns at once, and the caller, who loops, checks again.
    void Wait(std::condition_variable& Wake) {
        if (Writer || Reader || Workers > 0) {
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
        if (Reader) State.ReaderWake.notify_one();
        for (; Workers > 0; --Workers) State.WorkerWake.notify_one();
        Writer = Reader = false;
    }

    TDecoderState& State;
    TGuard Guard;
    bool Writer = false;
    bool Reader = false;
    int32_t Workers = 0;
};

constexpr int32_t ChunkSize = 1 << 20;
constexpr size_t SpareChunkLimit = 4;
constexpr int64_t DataPiece = int64_t{1} << 20;
constexpr int64_t BatchBytes = int64_t{256} << 10;
constexpr int32_t BatchRows = 4096;
// A worker's output buffer larger than this is given back after its row.
constexpr int64_t ScratchKeep = int64_t{8} << 20;
constexpr int32_t OutputBufferSize = 1 << 18;

// ------------------------------------------------------------------- budget

bool Admits(const TDecoderState& State, int64_t Bytes, bool Chunk) {
    const int64_t Largest = State.LiveCharges.empty() ? 0 : *State.LiveCharges.rbegin();
    const int64_t Limit = FixedBudget + BlockMultiple * std::max(Largest, Chunk ? 0 : Bytes);
    if (State.InFlight + Bytes > Limit) return false;
    return !Chunk || State.QueuedBytes + Bytes <= QueueLimit;
}

// -------------------------------------------------------- reader: byte queue

// Hands the writer the items and queued bytes the reader holds back.  Items
// wait with the reader until it publishes: the writer can do nothing with a
// stream block before its gap 0, and one wake then covers both.
void PublishLocked(TDecoderState& State, TLocked& Locked) {
    bool Changed = false;
    if (State.Filling && State.Filled != State.FilledPublished) {
        State.Filling->Published = State.Filled;
        State.FilledPublished = State.Filled;
        Changed = true;
    }
    if (!State.HeldItems.empty()) {
        for (TOutputItem& Item : State.HeldItems) State.Items.push_back(std::move(Item));
        State.HeldItems.clear();
        Changed = true;
    }
    if (Changed && State.WriterWaiting) Locked.WakeWriter();
}

void Publish(TDecoderState& State) {
    if ((!State.Filling || State.Filled == State.FilledPublished) && State.HeldItems.empty()) return;
    TLocked Locked(State);
    PublishLocked(State, Locked);
}

// Waits until Bytes fit the budget and counts them; the reader's only wait
// besides the input itself.
void WaitForBudget(TDecoderState& State, TLocked& Locked, int64_t Bytes, bool Chunk) {
    PublishLocked(State, Locked);
    while (!State.Abort && !Admits(State, Bytes, Chunk)) {
        State.ReaderWaiting = true;
        Locked.Wait(State.ReaderWake);
        State.ReaderWaiting = false;
    }
    if (State.Abort) throw TReaderStopped{};
    State.InFlight += Bytes;
    if (Chunk)
        State.QueuedBytes += Bytes;
    else
        State.LiveCharges.insert(Bytes);
}

void ReturnBudget(TDecoderState& State, TLocked& Locked, int64_t Bytes, bool Chunk) {
    State.InFlight -= Bytes;
    if (Chunk)
        State.QueuedBytes -= Bytes;
    else
        State.LiveCharges.erase(State.LiveCharges.find(Bytes));
    if (State.ReaderWaiting) Locked.WakeReader();
}

void StartChunk(TDecoderState& State) {
    std::unique_ptr<TQueueChunk> Chunk;
    {
        TLocked Locked(State);
        WaitForBudget(State, Locked, ChunkSize, true);
        if (!State.SpareChunks.empty()) {
            Chunk = std::move(State.SpareChunks.back());
            State.SpareChunks.pop_back();
        }
    }
    try {
        if (!Chunk) {
            Chunk = std::make_unique<TQueueChunk>();
            Chunk->Bytes = std::make_unique_for_overwrite<uint8_t[]>(ChunkSize);
        }
    } catch (...) {
        TLocked Locked(State);
        ReturnBudget(State, Locked, ChunkSize, true);
        throw;
    }
    Chunk->Published = 0;
    TLocked Locked(State);
    State.Filling = Chunk.get();
    State.Filled = 0;
    State.FilledPublished = 0;
    State.Chunks.push_back(std::move(Chunk));
    if (State.WriterWaiting) Locked.WakeWriter();
}

// Room in the chunk being filled, after starting a new one if it is full.
int32_t ChunkRoom(TDecoderState& State) {
    if (!State.Filling || State.Filled == ChunkSize) StartChunk(State);
    return ChunkSize - State.Filled;
}

void QueueInt32(TDecoderState& State, int32_t Value) {
    uint8_t Bytes[4];
    StoreLittle<int32_t>(Bytes, Value);
    for (int32_t Done = 0; Done < 4;) {
        const int32_t Piece = std::min(ChunkRoom(State), 4 - Done);
        std::memcpy(State.Filling->Bytes.get() + State.Filled, Bytes + Done, static_cast<size_t>(Piece));
        State.Filled += Piece;
        Done += Piece;
    }
}

void QueueFromInput(TDecoderState& State, int64_t Count) {
    while (Count > 0) {
        const auto Piece = static_cast<int32_t>(std::min<int64_t>(ChunkRoom(State), Count));
        State.Input.ReadInto(State.Filling->Bytes.get() + State.Filled, Piece);
        State.Filled += Piece;
        Count -= Piece;
    }
}

// The writer and the workers start with the first item and the first batch:
// a container that fails in its first header costs no thread at all.
void QueueItem(TDecoderState& State, TOutputItem Item) {
    if (!State.WriterStarted) {
        State.WriterStarted = true;
        State.Writer.Run();
    }
    State.HeldItems.push_back(std::move(Item));
}

void StartWorkers(TDecoderState& State) {
    if (State.WorkersStarted) return;
    State.WorkersStarted = true;
    State.Pool.Start([&State](int32_t, TWorkerScratch& Scratch) { WorkerProc(State, Scratch); });
}

// ------------------------------------------------------ reader: stream blocks

// Null for the extension marker, which only the first block may be.
std::unique_ptr<TStreamBlock> ReadRows(TDecoderState& State, int32_t Count, bool First) {
    TContainerInput& Input = State.Input;
    auto Block = std::make_unique<TStreamBlock>();
    Block->RowCount = Count;
    Input.Promise(StreamRowSize * Count + 8);
    // Grown as rows arrive, so a hostile count costs nothing until its rows
    // are there.
    const auto OnRow = [&Block](uint8_t Type, int32_t Size) {
        Block->Types.push_back(Type);
        Block->Sizes.push_back(static_cast<uint32_t>(Size));
    };
    const TStreamHead Head = ReadStreamHead(Input, Count, First, OnRow);
    if (Head.Marker) {
        State.Marked = true;
        return nullptr;
    }
    Block->Total = Head.Total;
    Block->Charge = Block->Total + RowCharge * Count;
    return Block;
}

void Allocate(TStreamBlock& Block) {
    Block.PackedLengths = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(Block.RowCount));
    if (Block.Total > 0) {
        Block.Data.reset(static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(Block.Total))));
        if (!Block.Data) throw std::bad_alloc();
    }
}

// Wakes idle workers for the ready batches no woken worker will take yet;
// a worker that takes a batch and sees more wakes the next, so a burst of
// batches costs one wake each, never a crowd of workers racing for one.
void WakeWorkersFor(TDecoderState& State, TLocked& Locked) {
    const auto Ready = static_cast<int32_t>(State.ReadyBatches.size());
    const int32_t Wanted = std::min(State.IdleWorkers, Ready) - State.WakesPending;
    if (Wanted <= 0) return;
    State.WakesPending += Wanted;
    Locked.WakeWorkers(Wanted);
}

// Where the reader stands in cutting a block's rows into batches.
struct TBatchCursor {
    int32_t Row = 0;  // first row not in a closed batch
    uint32_t Offset = 0;
    int32_t PendingRows = 0;  // rows after Row that have arrived, gathered
    int64_t PendingBytes = 0;
};

void CloseBatch(TDecoderState& State, TStreamBlock& Block, TBatchCursor& Cursor, std::vector<TRowBatch*>& Closed) {
    if (Cursor.PendingRows == 0) return;
    TRowBatch& Batch = Block.Batches.emplace_back();
    Batch.Block = &Block;
    Batch.FirstRow = Cursor.Row;
    Batch.RowCount = Cursor.PendingRows;
    Batch.FirstOffset = Cursor.Offset;
    Batch.Bytes = Cursor.PendingBytes;
    Batch.Sequence = State.NextSequence++;
    Cursor.Row += Cursor.PendingRows;
    Cursor.Offset += static_cast<uint32_t>(Cursor.PendingBytes);
    Cursor.PendingRows = 0;
    Cursor.PendingBytes = 0;
    Closed.push_back(&Batch);
}

// Cuts the rows that lie wholly below Arrived into batches and hands them to
// the workers; with the whole data area in, the last rows go too.
void QueueArrivedRows(TDecoderState& State, TStreamBlock& Block, TBatchCursor& Cursor, int64_t Arrived) {
    std::vector<TRowBatch*> Closed;
    int64_t End = int64_t{Cursor.Offset} + Cursor.PendingBytes;
    for (int32_t Row = Cursor.Row + Cursor.PendingRows; Row < Block.RowCount; ++Row) {
        const int64_t Size = Block.Sizes[static_cast<size_t>(Row)];
        if (End + Size > Arrived) break;
        if (Size >= BatchBytes) CloseBatch(State, Block, Cursor, Closed);
        ++Cursor.PendingRows;
        Cursor.PendingBytes += Size;
        End += Size;
        if (Cursor.PendingBytes >= BatchBytes || Cursor.PendingRows >= BatchRows)
            CloseBatch(State, Block, Cursor, Closed);
    }
    if (Arrived == Block.Total) CloseBatch(State, Block, Cursor, Closed);
    if (!Closed.empty()) StartWorkers(State);
    TLocked Locked(State);
    if (State.Abort) throw TReaderStopped{};
    for (TRowBatch* Batch : Closed) {
        State.ReadyBatches.push_back(Batch);
        std::push_heap(State.ReadyBatches.begin(), State.ReadyBatches.end(), TBatchOrder{});
    }
    WakeWorkersFor(State, Locked);
}

void ReadStreamBlock(TDecoderState& State, int32_t Count, bool First) {
    TContainerInput& Input = State.Input;
    std::unique_ptr<TStreamBlock> Owned = ReadRows(State, Count, First);
    if (!Owned) return;
    TStreamBlock& Block = *Owned;
    {
        TLocked Locked(State);
        WaitForBudget(State, Locked, Block.Charge, false);
    }
    try {
        Allocate(Block);
    } catch (...) {
        TLocked Locked(State);
        ReturnBudget(State, Locked, Block.Charge, false);
        throw;
    }
    // From here the writer owns the block's memory and returns its budget.
    QueueItem(State, TOutputItem{std::move(Owned), 0});

    TBatchCursor Cursor;
    int64_t Arrived = 0;
    do {
        const int64_t Piece = std::min(DataPiece, Block.Total - Arrived);
        Input.ReadInto(Block.Data.get() + Arrived, Piece);
        Arrived += Piece;
        QueueArrivedRows(State, Block, Cursor, Arrived);
    } while (Arrived < Block.Total);

    // The gap records, each with its length made non-negative, so the writer
    // can take them straight from the queue.
    for (int64_t Gap = 0; Gap <= Count; ++Gap) {
        Input.Promise(4 * (Count + 1 - Gap) + 4);
        const int32_t Length = BlockLength(Input.ReadInt32());
        QueueInt32(State, Length);
        Input.Promise(Length + 4 * (Count - Gap) + 4);
        QueueFromInput(State, Length);
    }
    Publish(State);
}

// ------------------------------------------------------------------ workers

// Row bytes compressed again; the result is at Result, of the length returned.
int32_t RecompressRow(const uint8_t* Source, int32_t Size, uint8_t Type, TWorkerScratch& Scratch,
                      const uint8_t*& Result) {
    if (Size == 0) {
        // Empty rows come back the same for their type every time; a hostile
        // block of millions of them costs one library call per worker.
        if (Type == ChunkSubBlocks) {
            if (!Scratch.EmptySubBlocksKnown) {
                TMemoryStream Probe;
                if (CompressSubBlocks(Source, 0, Probe).PackedSize != 0) throw ERecompressError();
                Scratch.EmptySubBlocksKnown = true;
            }
            Result = nullptr;
            return 0;
        }
        if (!Scratch.EmptyPlainKnown) {
            TMemoryStream Probe;
            const int32_t Packed = CompressPlainBlock(Source, 0, Probe);
            if (Packed <= 0) throw ERecompressError();
            Scratch.EmptyPlain.assign(Probe.Memory(), Probe.Memory() + Packed);
            Scratch.EmptyPlainKnown = true;
        }
        Result = Scratch.EmptyPlain.data();
        return static_cast<int32_t>(Scratch.EmptyPlain.size());
    }
    if (!Scratch.Out) Scratch.Out = std::make_unique<TMemoryStream>();
    int32_t Packed = 0;
    if (Type == ChunkSubBlocks) {
        // A block the library refuses raises ERecompressError in the codec.
        Packed = CompressSubBlocks(Source, Size, *Scratch.Out).PackedSize;
    } else {
        // The library makes a block of at least one byte from any input it
        // takes; 0 means it refused.
        Packed = CompressPlainBlock(Source, Size, *Scratch.Out);
        if (Packed <= 0) throw ERecompressError();
    }
    Result = Scratch.Out->Memory();
    return Packed;
}

void RecompressBatch(TRowBatch& Batch, TWorkerScratch& Scratch) {
    TStreamBlock& Block = *Batch.Block;
    uint32_t Offset = Batch.FirstOffset;
    for (int32_t Row = Batch.FirstRow; Row < Batch.FirstRow + Batch.RowCount; ++Row) {
        const auto Index = static_cast<size_t>(Row);
        const uint32_t Size = Block.Sizes[Index];
        uint8_t* Slot = Block.Data.get() + Offset;
        try {
            const uint8_t* Result = nullptr;
            const int32_t Packed = RecompressRow(Slot, static_cast<int32_t>(Size), Block.Types[Index], Scratch, Result);
            if (static_cast<uint32_t>(Packed) <= Size) {
                if (Packed > 0) std::memcpy(Slot, Result, static_cast<size_t>(Packed));
            } else {
                Batch.Spill.insert(Batch.Spill.end(), Result, Result + Packed);
            }
            Block.PackedLengths[Index] = static_cast<uint32_t>(Packed);
            if (Scratch.Out && Scratch.Out->Capacity() > ScratchKeep) Scratch.Out.reset();
        } catch (...) {
            Batch.FailedRow = Row;
            Batch.Failure = std::current_exception();
            return;
        }
        Offset += Size;
    }
}

// ------------------------------------------------------------------- writer

class TOutputBuffer {
public:
    explicit TOutputBuffer(TStream& Into)
        : Target(Into), Bytes(std::make_unique_for_overwrite<uint8_t[]>(OutputBufferSize)) {}

    void Write(const uint8_t* From, int64_t Count) {
        if (Count <= OutputBufferSize - Used) {
            if (Count > 0) std::memcpy(Bytes.get() + Used, From, static_cast<size_t>(Count));
            Used += static_cast<int32_t>(Count);
            return;
        }
        Flush();
        if (Count < OutputBufferSize) {
            std::memcpy(Bytes.get(), From, static_cast<size_t>(Count));
            Used = static_cast<int32_t>(Count);
            return;
        }
        while (Count > 0) {
            const auto Piece = static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
            Target.WriteBuffer(From, Piece);
            From += Piece;
            Count -= Piece;
        }
    }

    void Flush() {
        if (Used == 0) return;
        const int32_t Count = Used;
        Used = 0;
        Target.WriteBuffer(Bytes.get(), Count);
    }

    bool Pending() const { return Used > 0; }

private:
    TStream& Target;
    std::unique_ptr<uint8_t[]> Bytes;
    int32_t Used = 0;
};

// Waits on WriterWake, writing out the gathered bytes first: nothing the
// writer holds waits behind a slow row.  Returns with the lock held.
void WriterWait(TDecoderState& State, TLocked& Locked, TOutputBuffer& Out) {
    if (Out.Pending()) {
        Locked.Unlock();
        Out.Flush();
        Locked.Relock();
        return;  // the caller checks again before it waits
    }
    State.WriterWaiting = true;
    Locked.Wait(State.WriterWake);
    State.WriterWaiting = false;
}

// Passes the next Count queued bytes to Take, in runs; false when the reader
// ended before them (or the writer is to give up).
template <typename TTake>
bool TakeQueued(TDecoderState& State, int64_t Count, TOutputBuffer& Out, TTake Take) {
    while (Count > 0) {
        // Bytes once published stay published: what the writer saw of the
        // front chunk last time is taken without the lock.
        if (State.TakenFromFront == State.FrontSeen) {
            TLocked Locked(State);
            for (;;) {
                if (State.Abort) return false;
                if (!State.Chunks.empty()) {
                    State.Front = State.Chunks.front().get();
                    State.FrontSeen = State.Front->Published;
                    if (State.TakenFromFront < State.FrontSeen) break;
                    // A full chunk that the reader has left is done with.
                    if (State.TakenFromFront == ChunkSize && State.Chunks.size() > 1) {
                        std::unique_ptr<TQueueChunk> Done = std::move(State.Chunks.front());
                        State.Chunks.pop_front();
                        State.TakenFromFront = 0;
                        if (State.SpareChunks.size() < SpareChunkLimit) State.SpareChunks.push_back(std::move(Done));
                        ReturnBudget(State, Locked, ChunkSize, true);
                        continue;
                    }
                }
                if (State.ReaderDone) return false;
                WriterWait(State, Locked, Out);
            }
        }
        const auto Piece = static_cast<int32_t>(std::min<int64_t>(State.FrontSeen - State.TakenFromFront, Count));
        Take(State.Front->Bytes.get() + State.TakenFromFront, Piece);
        State.TakenFromFront += Piece;
        Count -= Piece;
    }
    return true;
}

bool CopyQueued(TDecoderState& State, int64_t Count, TOutputBuffer& Out) {
    return TakeQueued(State, Count, Out, [&Out](const uint8_t* From, int32_t Piece) { Out.Write(From, Piece); });
}

bool CopyGap(TDecoderState& State, TOutputBuffer& Out) {
    uint8_t Record[4];
    int32_t Have = 0;
    const bool Got = TakeQueued(State, 4, Out, [&](const uint8_t* From, int32_t Piece) {
        std::memcpy(Record + Have, From, static_cast<size_t>(Piece));
        Have += Piece;
    });
    return Got && CopyQueued(State, LoadLittle<int32_t>(Record), Out);
}

bool WaitForBatch(TDecoderState& State, const TRowBatch& Batch, TOutputBuffer& Out) {
    TLocked Locked(State);
    while (!Batch.Done) {
        if (State.Abort) return false;
        State.Awaited = &Batch;
        WriterWait(State, Locked, Out);
    }
    State.Awaited = nullptr;
    return true;
}

// False when the reader ended inside the block.
bool WriteBlock(TDecoderState& State, TStreamBlock& Block, TOutputBuffer& Out) {
    if (!CopyGap(State, Out)) return false;
    // Every batch of the block exists once gap 0 is in the queue.
    size_t NextBatch = 0;
    const TRowBatch* Batch = nullptr;
    int32_t BatchEnd = 0;
    uint32_t Offset = 0;
    size_t Spilled = 0;
    for (int32_t Row = 0; Row < Block.RowCount; ++Row) {
        if (Row == BatchEnd) {
            Batch = &Block.Batches[NextBatch++];
            if (!WaitForBatch(State, *Batch, Out)) return false;
            BatchEnd = Batch->FirstRow + Batch->RowCount;
            Spilled = 0;
        }
        if (Row == Batch->FailedRow) {
            Out.Flush();
            std::rethrow_exception(Batch->Failure);
        }
        const auto Index = static_cast<size_t>(Row);
        const uint32_t Packed = Block.PackedLengths[Index];
        if (Packed <= Block.Sizes[Index]) {
            Out.Write(Block.Data.get() + Offset, Packed);
        } else {
            Out.Write(Batch->Spill.data() + Spilled, Packed);
            Spilled += Packed;
        }
        Offset += Block.Sizes[Index];
        if (!CopyGap(State, Out)) return false;
    }
    return true;
}

void WriteAll(TDecoderState& State, TOutputBuffer& Out) {
    for (;;) {
        TOutputItem Item;
        {
            TLocked Locked(State);
            while (State.Items.empty()) {
                if (State.ReaderDone || State.Abort) return;
                WriterWait(State, Locked, Out);
            }
            Item = std::move(State.Items.front());
            State.Items.pop_front();
        }
        if (!Item.Block) {
            if (!CopyQueued(State, Item.RawLength, Out)) return;
            continue;
        }
        State.Writing = std::move(Item.Block);
        if (!WriteBlock(State, *State.Writing, Out)) return;
        const int64_t Charge = State.Writing->Charge;
        State.Writing.reset();
        TLocked Locked(State);
        ReturnBudget(State, Locked, Charge, false);
    }
}

}  // namespace

void ReadContainer(TDecoderState& State) {
    TContainerInput& Input = State.Input;
    Input.SetBeforeRead([&State] { Publish(State); });
    for (bool First = true;; First = false) {
        Input.Promise(4);
        const int32_t Count = Input.ReadInt32();
        // Nothing after the end marker is read.
        if (EndsContainer(Count)) break;
        if (Count == RawBlock) {
            Input.Promise(4);
            const int64_t Length = BlockLength(Input.ReadInt32());
            QueueItem(State, TOutputItem{nullptr, Length});
            Input.Promise(Length + 4);
            QueueFromInput(State, Length);
            Publish(State);
            continue;
        }
        ReadStreamBlock(State, Count, First);
    }
}

void FinishReading(TDecoderState& State) {
    TLocked Locked(State);
    PublishLocked(State, Locked);
    State.ReaderDone = true;
    Locked.WakeWriter();
}

void StopWorkers(TDecoderState& State) {
    TGuard Guard(State.Lock);
    State.Stopping = true;
    State.WorkerWake.notify_all();
}

void AbortAll(TDecoderState& State) {
    TGuard Guard(State.Lock);
    State.Abort = true;
    State.ReaderWake.notify_all();
    State.WriterWake.notify_all();
    State.WorkerWake.notify_all();
}

void WorkerProc(TDecoderState& State, TWorkerScratch& Scratch) {
    // The batch finished last, marked done with the same lock that takes the next.
    TRowBatch* Done = nullptr;
    for (;;) {
        TRowBatch* Batch = nullptr;
        {
            TLocked Locked(State);
            if (Done) {
                Done->Done = true;
                if (State.Awaited == Done) Locked.WakeWriter();
            }
            while (State.ReadyBatches.empty() && !State.Stopping && !State.Abort) {
                ++State.IdleWorkers;
                Locked.Wait(State.WorkerWake);
                --State.IdleWorkers;
                if (State.WakesPending > 0) --State.WakesPending;
            }
            if (State.Stopping || State.Abort) return;
            std::pop_heap(State.ReadyBatches.begin(), State.ReadyBatches.end(), TBatchOrder{});
            Batch = State.ReadyBatches.back();
            State.ReadyBatches.pop_back();
            WakeWorkersFor(State, Locked);
        }
        RecompressBatch(*Batch, Scratch);
        Done = Batch;
    }
}

void WriterProc(TDecoderState& State) {
    try {
        TOutputBuffer Out(State.Output);
        WriteAll(State, Out);
        Out.Flush();
    } catch (...) {
        AbortAll(State);
        throw;
    }
}

}  // namespace zeridez
