// The encoder's pipeline: a reader that scans, workers that verify, a writer
// that writes in order.
//
// Threads.  The main thread reads and scans.  For every window step it takes
// a free input buffer, copies the previous step's second half into it and
// reads the next WindowStep bytes behind (so a step holds its own bytes and
// the WindowStep after them), puts the step in flight, and scans it.  Each row the
// scan makes is queued for verification the moment its chunk is decoded;
// when the scan of the step is over the step is marked scanned and the main
// thread reads on, without waiting for any verdict: nothing the scan decides
// depends on one.  One worker per processor takes, under the lock, a segment
// of the current step's candidate filter if the scan has opened one, else a
// ready job of the oldest step that has one, the largest of them (ties in
// input order), so that a step's long recompressions start first and the
// last seconds of a run are not one large row on one core.  Oldest step
// first keeps the pipeline flowing: the writer frees the oldest step while
// the workers are on the later ones, and the scan reads the next.  Largest
// first over all steps in flight made them all end together, and then every
// worker waited while the writer wrote, the scan read and scanned.  It
// verifies the row with its own buffer and frees the decoded bytes of a
// rejected row at once; in a checked container it also makes a kept row's
// row check there, and the writer only writes it.  A sub-block chunk of several
// sub-blocks is verified as one job per sub-block (when the library's
// pieces are its linked stream's, `TPieceSwitch`), so one large chunk spreads
// over every worker: its first piece is queued alone, and once it matches the
// others follow.  The row counts its pieces down, and the first piece that
// differs takes the row's queued pieces out of the queue, so a chunk made
// another way costs one piece when it differs at once, and about one per
// worker when it differs later.  The worker of the row's last piece rejects
// or keeps it, joining the checks that each piece's worker made of its
// piece.  The scan reaches the pipeline
// only through its row sink (`TPipelineSink`): the rows it queues, the
// decoded bytes it reserves, the filter it opens.  The writer takes the
// oldest step in flight once it is scanned and none of its rows is
// unverified, writes it with its own verdicts and the carry of the step
// before, and frees it.  With a verdict store it first settles the store's
// sample (Verify.cpp): rows that the row order makes samples, and after a
// sample that refuted the store every row kept on its word, go back to the
// queue, and the writer waits for them as for the step; the step is the
// oldest, so they are taken first.  Only the writer drops the store, once per
// step in step order, so the container does not depend on the timing.
//
// Signals, all under one mutex:
//   WorkReady  scan -> workers: rows queued, a filter opened;
//              worker -> workers: rows left for more than the awake ones;
//              main -> workers: leave (the writer is done) or stop.
// The scan wakes one worker for every WakeEvery rows it queues (at once for
// a large row), and a worker that takes a row and leaves WakeEvery more
// wakes another, so small rows cost the scan a wake-up per few rows, not per
// row.  Rows queued since the last wake-up are announced to every worker at
// the end of the step's scan and before the scan waits for decoded room,
// the only waits that verified rows end.
//   StepReady  scan, workers -> writer: a step scanned, a step's last row
//              verified; main -> writer: no more steps.
//   RoomFreed  writer, workers -> scan: an input buffer back in the free
//              list, the last filter segment done.
// Decoded bytes are held in the `Decoded` budget, which has its own lock:
// the scan takes them for its step before it keeps a row's bytes, workers
// and the writer return them, and its waiter is woken there.  Every wait also
// ends on Stopping, the budget's by its stop.  A thread that fails records
// the first failure, sets Stopping, stops the budget and wakes everyone: the
// scan leaves with TPipelineStopped, the workers return after their current
// row, the writer returns before its next step, so a step whose verification
// did not finish is never written.  The main thread then waits for the writer, the workers
// last, and rethrows the failure: the output holds whole steps, a prefix of
// the container.  On success the main thread writes the end marker once the
// writer has written the last step.
//
// Memory.  At most MaxStepInputs step inputs of StepInputSize bytes exist; the
// scan waits for a free one before it reads.  A step that the source's end
// makes short has an input of its own length instead (ReadStep).  Decoded bytes are kept only for
// rows that go to verification, and only until the row is rejected or its
// step written; before it keeps more, the scan waits while an earlier step
// holds decoded bytes and the total would pass DecodedBudget.  So in flight
// are at most MaxStepInputs x StepInputSize input bytes and max(DecodedBudget,
// one step's kept decoded bytes) decoded bytes, besides one buffer per worker
// (the size of the largest recompression it made: a piece's, for a chunk
// verified as pieces), a row's list of where its pieces begin (4 bytes per
// sub-block, until it is verified) and the scan's decode buffer.  A linked
// row's dictionary is a copy counted with its decoded bytes until it is
// verified.  The rows a replayed row may have in
// its history are copied once more, into the scan's history chunks, and
// reserve their bytes twice; a chunk lives while a row not yet verified has
// its history there, so one or two of them (32 MiB each, or twice the live
// history and a row where that is more) may outlive the step that reserved
// their rows.
#include "encoder/Pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "buffers/LargeMemory.h"
#include "codec/Chunk.h"
#include "codec/LibraryIdentity.h"
#include "codec/SubBlockPieces.h"
#include "container/Checks.h"
#include "encoder/Emit.h"
#include "encoder/RowSink.h"
#include "encoder/Scan.h"
#include "encoder/Verify.h"

namespace zeridez {

static_assert(MaxStepInputs >= 2, "the scan holds the previous input while it reads the next");

namespace {

// The scan wakes a worker for every WakeEvery rows it queues, or for a row
// of WakeFrom plain bytes; a worker that takes a row and leaves WakeEvery
// wakes one more.
constexpr int32_t WakeEvery = 8;
constexpr int32_t WakeFrom = 256 << 10;
// Largest request handed to the source at a time.
constexpr int32_t TransferSize = 65536;
// The first step's buffer before it grows (GrowInputBuffer).
constexpr int64_t FirstReadSize = TransferSize;

void StopOnFailure(TEncoderState& State, std::exception_ptr Failure) {
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        if (!State.Failure) State.Failure = std::move(Failure);
        State.Stopping = true;
    }
    State.Decoded.Stop();
    State.WorkReady.notify_all();
    State.StepReady.notify_all();
    State.RoomFreed.notify_all();
}

// Takes room for a step, waiting while MaxStepInputs buffers exist.  A
// buffer of the whole StepInputSize is recycled through FreeInputs; a step
// that the source's end makes short (the first, while it is read, and the
// last) asks for Capacity bytes, less, and gets a buffer of that size unless
// a whole one is free, so that a short input costs no 128 MiB.  Capacity is
// set to what the buffer holds.  Either kind counts in InputsMade.
uint8_t* TakeInputBuffer(TEncoderState& State, int64_t& Capacity) {
    {
        std::unique_lock<std::mutex> Guard(State.Lock);
        State.RoomFreed.wait(
            Guard, [&] { return State.Stopping || !State.FreeInputs.empty() || State.InputsMade < MaxStepInputs; });
        if (State.Stopping) throw TPipelineStopped();
        if (!State.FreeInputs.empty()) {
            uint8_t* Buffer = State.FreeInputs.back();
            State.FreeInputs.pop_back();
            Capacity = StepInputSize;
            return Buffer;
        }
        ++State.InputsMade;
    }
    // Never zeroed: the read writes every byte a step presents.
    const bool Whole = Capacity >= StepInputSize;
    auto* Buffer = static_cast<uint8_t*>(Whole ? AllocateLarge(static_cast<size_t>(StepInputSize))
                                               : std::malloc(static_cast<size_t>(std::max<int64_t>(Capacity, 1))));
    if (!Buffer) {
        std::lock_guard<std::mutex> Guard(State.Lock);
        --State.InputsMade;
        throw std::bad_alloc();
    }
    if (Whole) Capacity = StepInputSize;
    return Buffer;
}

// Capacity is what TakeInputBuffer or GrowInputBuffer made of the buffer: a
// whole one goes back to the free list, a short one is freed.
void GiveBackInputBuffer(TEncoderState& State, uint8_t* Buffer, int64_t Capacity) {
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        if (Capacity == StepInputSize) {
            State.FreeInputs.push_back(Buffer);
        } else {
            std::free(Buffer);
            --State.InputsMade;
        }
    }
    State.RoomFreed.notify_one();
}

// The first step is read before its size is known: into a short buffer that
// doubles while the source delivers, and from HugePageThreshold on into a
// whole one; once the source has ended, a short buffer is cut to the bytes
// read, so that a read past them is a read past the buffer.  The Valid bytes
// move along; the count of buffers does not change.  On failure Buffer is
// still the caller's, at its old Capacity.
uint8_t* ResizeInputBuffer(uint8_t* Buffer, int64_t Valid, int64_t& Capacity, int64_t Wanted) {
    uint8_t* Resized = nullptr;
    if (Wanted < StepInputSize) {
        Resized = static_cast<uint8_t*>(std::realloc(Buffer, static_cast<size_t>(std::max<int64_t>(Wanted, 1))));
    } else {
        Resized = static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(StepInputSize)));
        if (Resized) {
            std::memcpy(Resized, Buffer, static_cast<size_t>(Valid));
            std::free(Buffer);
        }
    }
    if (!Resized) throw std::bad_alloc();
    Capacity = Wanted;
    return Resized;
}

int64_t GrownCapacity(int64_t Capacity) {
    return Capacity * 2 < static_cast<int64_t>(HugePageThreshold) ? Capacity * 2 : StepInputSize;
}

// Reads from the source into Memory from Filled on, until Capacity bytes are
// there or the source ends; returns the bytes now valid.
int64_t Fill(TEncoderState& State, uint8_t* Memory, int64_t Filled, int64_t Capacity) {
    while (Filled < Capacity) {
        const auto Request = static_cast<int32_t>(std::min<int64_t>(TransferSize, Capacity - Filled));
        const int32_t Got = State.Input.Read(Memory + Filled, Request);
        if (Got <= 0) {
            State.SourceEnded = true;
            break;
        }
        Filled += Got;  // a short read is no end: ask again
    }
    return Filled;
}

// Where a job of PlainSize bytes of Step goes in the queue: every job of an
// earlier step before any of a later one, the largest first within a step.
// A job is below 2^40 bytes, and steps below 2^23 (512 TiB of input) keep
// the order in range.
int64_t JobOrder(const TEncodeStep& Step, int64_t PlainSize) { return PlainSize - ((Step.Offset / WindowStep) << 40); }

// The pieces of Row after its first, once the first matched; under the lock.
void QueueLaterPieces(TEncoderState& State, TEncodeStep& Step, TStepRow& Row) {
    const auto Pieces = static_cast<int32_t>(Row.PieceStarts.size());
    for (int32_t Piece = 1; Piece < Pieces; ++Piece)
        State.ReadyRows.Push(JobOrder(Step, SubBlockPlain(Row.UnpackedSize, Piece)), TRowJob{&Step, &Row, Piece});
    Row.PiecesLeft += Pieces - 1;
    State.WorkReady.notify_all();
}

// Queues Row of Step for verification, whole or as its pieces, and counts it
// unverified; takes the lock.
void QueueForVerification(TEncoderState& State, TEncodeStep& Step, TStepRow& Row) {
    // A sub-block chunk of several sub-blocks goes as its pieces, if the
    // library gives the linked stream's bytes that way.
    if (Row.Type == ChunkSubBlocks && SubBlockCount(Row.UnpackedSize) >= 2 && State.Pieces->Pieces())
        Row.PieceStarts = PieceStartsOf(Step, Row);
    if (State.Checked) Row.PieceChecks.assign(Row.PieceStarts.size(), 0);
    // Its first piece goes alone: a chunk made another way differs there,
    // nearly always, and then costs one piece, as it costs the linked stream
    // one sub-block.
    const bool Pieces = !Row.PieceStarts.empty();
    std::lock_guard<std::mutex> Guard(State.Lock);
    if (Pieces)
        State.ReadyRows.Push(JobOrder(Step, SubBlockPlain(Row.UnpackedSize, 0)), TRowJob{&Step, &Row, 0});
    else
        State.ReadyRows.Push(JobOrder(Step, Row.UnpackedSize), TRowJob{&Step, &Row, -1});
    Row.PiecesLeft = Pieces ? 1 : 0;
    Row.PieceDiffered = false;
    ++Step.Unverified;
}

// The writer's: Rows of Step, which the writer holds, are compressed after
// all (Verify.cpp); returns once they are verified, false if the run stops
// meanwhile.  Workers take them first, their step being the oldest.
bool CompressAgain(TEncoderState& State, TEncodeStep& Step, const std::vector<TStepRow*>& Rows) {
    if (Rows.empty()) return true;
    for (TStepRow* Row : Rows) {
        Row->Trust = TStoreTrust::Checking;
        QueueForVerification(State, Step, *Row);
    }
    State.WorkReady.notify_all();
    std::unique_lock<std::mutex> Guard(State.Lock);
    State.StepReady.wait(Guard, [&] { return State.Stopping || Step.Unverified == 0; });
    return !State.Stopping;
}

// The writer's, before it writes Step: the samples that only the row order
// can choose, then whether the step's samples drop the store.  False if the
// run stops meanwhile.
bool SettleStore(TEncoderState& State, TEncodeStep& Step) {
    if (State.Verdicts.Empty()) return true;
    // Only the writer sets StoreDropped, so it reads it without the lock.
    if (!State.StoreDropped) {
        if (!CompressAgain(State, Step, FirstOfTheirType(State.SampledTypes, Step))) return false;
        if (!StoreRefuted(Step)) return true;
        std::lock_guard<std::mutex> Guard(State.Lock);
        State.StoreDropped = true;
    }
    return CompressAgain(State, Step, KeptOnWordIn(Step));
}

// The row check of piece Piece of Row's packed bytes, from where it begins
// to where the next one does.
uint32_t PieceCheck(const TEncodeStep& Step, const TStepRow& Row, int32_t Piece) {
    const auto Index = static_cast<size_t>(Piece);
    const uint32_t Start = Row.PieceStarts[Index];
    const uint32_t End =
        Index + 1 < Row.PieceStarts.size() ? Row.PieceStarts[Index + 1] : static_cast<uint32_t>(Row.PackedSize);
    return RowCheck(Step.Memory() + Row.InputOffset + Start, End - Start);
}

// The row check of a kept row: joined from its pieces' when its pieces were
// verified, each by its own worker; else made over its packed bytes here.
uint32_t KeptRowCheck(const TEncodeStep& Step, const TStepRow& Row, bool ByPieces) {
    if (!ByPieces) return RowCheck(Step.Memory() + Row.InputOffset, static_cast<size_t>(Row.PackedSize));
    uint32_t Check = 0;
    for (size_t Piece = 0; Piece < Row.PieceChecks.size(); ++Piece) {
        const uint32_t End =
            Piece + 1 < Row.PieceStarts.size() ? Row.PieceStarts[Piece + 1] : static_cast<uint32_t>(Row.PackedSize);
        Check = CombineRowChecks(Check, Row.PieceChecks[Piece], End - Row.PieceStarts[Piece]);
    }
    return Check;
}

void WorkerLoop(TEncoderState& State, TMemoryStream& Buffer) {
    try {
        std::unique_lock<std::mutex> Guard(State.Lock);
        for (;;) {
            if (State.Stopping) return;
            if (State.FilterNext < State.FilterTotal) {
                const int64_t Segment = State.FilterNext++;
                const TEncodeStep& Filtered = *State.FilterStep;
                Guard.unlock();
                MarkSegment(State, Filtered, Segment);
                Guard.lock();
                if (++State.FilterDone == State.FilterTotal) State.RoomFreed.notify_one();
                continue;
            }
            if (!State.ReadyRows.Empty()) {
                const TRowJob Job = State.ReadyRows.Pop();
                // Rows left for more workers than are awake: one more wakes.
                if (State.ReadyRows.Count() >= WakeEvery) State.WorkReady.notify_one();
                TStepRow& Row = *Job.Row;
                const TVerdictStore* Store = State.StoreDropped ? nullptr : &State.Verdicts;
                Guard.unlock();
                if (State.RowTaken) State.RowTaken(Row, Job.Piece);
                bool Verified = true;   // the row's last job is done
                bool ByPieces = false;  // and its pieces were verified
                if (Job.Piece < 0) {
                    VerifyRow(*Job.Step, Row, Store, Buffer);
                } else if (Job.Piece == 0 && KeptOnWord(*Job.Step, Row, Store)) {
                    // Kept on the store's word: no piece is made, and only
                    // this job was queued for the row.
                    Row.PiecesLeft = 0;
                } else {
                    ByPieces = true;
                    const bool Same = VerifyPiece(*Job.Step, Row, Job.Piece, Buffer);
                    if (Same && State.Checked)
                        Row.PieceChecks[static_cast<size_t>(Job.Piece)] = PieceCheck(*Job.Step, Row, Job.Piece);
                    Guard.lock();
                    if (Same && Job.Piece == 0) QueueLaterPieces(State, *Job.Step, Row);
                    if (!Same && !Row.PieceDiffered) {
                        // The row is lost: its pieces still queued go
                        // unmade, those being made finish and count down.
                        Row.PieceDiffered = true;
                        Row.PiecesLeft -= static_cast<int32_t>(
                            State.ReadyRows.RemoveIf([&Row](const TRowJob& Other) { return Other.Row == &Row; }));
                    }
                    Verified = --Row.PiecesLeft == 0;
                    if (Verified && Row.PieceDiffered) Row.Type = ChunkRejected;
                    if (Verified) SettleTrust(Row);
                    Guard.unlock();
                }
                // Once verified, no other worker reads the row.
                if (Verified) {
                    if (State.Checked && Row.Type != ChunkRejected) Row.Check = KeptRowCheck(*Job.Step, Row, ByPieces);
                    Row.PieceStarts = {};
                    Row.PieceChecks = {};
                    Row.HistoryBlocks = {};
                    Row.History.reset();
                    if (Row.Dictionary) {
                        Row.Dictionary.reset();
                        State.Decoded.Return(Row.DictionarySize, &Job.Step->DecodedHeld);
                    }
                    if (Row.Type == ChunkRejected && Row.Decoded) {
                        Row.Decoded.reset();
                        State.Decoded.Return(Row.UnpackedSize, &Job.Step->DecodedHeld);
                    }
                }
                Guard.lock();
                if (Verified && --Job.Step->Unverified == 0) State.StepReady.notify_one();
                continue;
            }
            if (State.WorkersLeave) return;
            State.WorkReady.wait(Guard);
        }
    } catch (...) {
        StopOnFailure(State, std::current_exception());
    }
}

void WriterLoop(TEncoderState& State) {
    try {
        for (;;) {
            std::unique_ptr<TEncodeStep> Step;
            {
                std::unique_lock<std::mutex> Guard(State.Lock);
                State.StepReady.wait(Guard, [&] {
                    if (State.Stopping) return true;
                    if (State.InFlight.empty()) return State.ScanEnded;
                    const TEncodeStep& Front = *State.InFlight.front();
                    return Front.Scanned && Front.Unverified == 0;
                });
                if (State.Stopping || State.InFlight.empty()) return;
                Step = std::move(State.InFlight.front());
                State.InFlight.pop_front();
            }
            if (!SettleStore(State, *Step)) {
                // Workers may still hold its rows: it goes with the steps
                // left in flight, once they are gone.
                std::lock_guard<std::mutex> Guard(State.Lock);
                State.InFlight.push_front(std::move(Step));
                return;
            }
            EmitStep(State, *Step);
            // No worker touches the step any more: its count reached 0
            // under the lock.  Frees the decoded bytes and hands the input
            // buffer back, which takes the lock: not while holding it.
            const int64_t Held = Step->DecodedHeld;
            Step.reset();
            State.Decoded.Return(Held);
        }
    } catch (...) {
        StopOnFailure(State, std::current_exception());
    }
}

// What the scan hands over; see RowSink.h.
class TPipelineSink final : public TRowSink {
public:
    explicit TPipelineSink(TEncoderState& Shared) : State(Shared) {}

    void ReserveDecoded(TEncodeStep& Step, int64_t Bytes) override {
        if (State.Decoded.TryTake(Bytes, &Step.DecodedHeld)) return;
        // The rows not yet announced must be verified for the bytes to come back.
        WakeWorkers();
        if (!State.Decoded.Take(Bytes, &Step.DecodedHeld)) throw TPipelineStopped();
    }

    // Every row queued goes to a worker.
    void WakeWorkers() {
        if (Unannounced == 0) return;
        Unannounced = 0;
        State.WorkReady.notify_all();
    }

    void QueueRow(TEncodeStep& Step, TStepRow& Row) override {
        // The first row of each type is a sample of the store (Verify.cpp);
        // a type the store never holds needs none.
        if (!State.Verdicts.Empty() && VerdictByBytesAlone(Row.Type) && !State.QueuedTypes[Row.Type]) {
            State.QueuedTypes.set(Row.Type);
            Row.Sample = true;
        }
        QueueForVerification(State, Step, Row);
        // A worker per WakeEvery rows, or for a large one: a wake-up costs the
        // scan more than a small row costs a worker.
        if (++Unannounced >= WakeEvery || Row.UnpackedSize >= WakeFrom) {
            Unannounced = 0;
            State.WorkReady.notify_one();
        }
    }

    void RunFilter(const TEncodeStep& Step, int64_t Count) override;

private:
    TEncoderState& State;
    int32_t Unannounced = 0;  // rows queued since a worker was last woken
};

void TPipelineSink::RunFilter(const TEncodeStep& Step, int64_t Count) {
    std::unique_lock<std::mutex> Guard(State.Lock);
    State.FilterStep = &Step;
    State.FilterNext = 0;
    State.FilterDone = 0;
    State.FilterTotal = Count;
    Guard.unlock();
    State.WorkReady.notify_all();
    Guard.lock();
    for (;;) {
        if (State.Stopping) {
            // Hand out no more; segments still being marked only write the
            // candidate words, which outlive every worker.
            State.FilterNext = State.FilterTotal;
            throw TPipelineStopped();
        }
        if (State.FilterNext < State.FilterTotal) {
            const int64_t Segment = State.FilterNext++;
            Guard.unlock();
            MarkSegment(State, Step, Segment);
            Guard.lock();
            ++State.FilterDone;
            continue;
        }
        if (State.FilterDone == State.FilterTotal) break;
        State.RoomFreed.wait(Guard);
    }
    State.FilterNext = State.FilterDone = State.FilterTotal = 0;
}

void ScanAll(TEncoderState& State) {
    TPipelineSink Sink(State);
    while (!State.InputDone) {
        std::unique_ptr<TEncodeStep> Owned = ReadStep(State);
        TEncodeStep& Step = *Owned;
        // An input that ends in its first step: the filter's words need cover
        // only its positions, not a whole step's (the scan makes those only
        // if there are none).
        if (State.SourceEnded && !State.CandidateWords && Step.Offset == 0)
            State.CandidateWords = std::make_unique<uint64_t[]>(
                static_cast<size_t>(std::min<int64_t>(Step.Length / 64 + 1, WindowStep / 64)));
        {
            std::lock_guard<std::mutex> Guard(State.Lock);
            State.InFlight.push_back(std::move(Owned));
        }
        ScanStep(State, Step, Sink);
        Sink.WakeWorkers();
        // From here on the step belongs to the writer.
        bool Complete = false;
        {
            std::lock_guard<std::mutex> Guard(State.Lock);
            Step.Scanned = true;
            Complete = Step.Unverified == 0;
        }
        if (Complete) State.StepReady.notify_one();
    }
}

}  // namespace

std::unique_ptr<TEncodeStep> ReadStep(TEncoderState& State) {
    auto Step = std::make_unique<TEncodeStep>();
    // The previous step's second half is this step's first half.
    const int64_t Carried = State.PreviousInput
                                ? std::min<int64_t>(WindowStep, std::max<int64_t>(0, State.PreviousLength - WindowStep))
                                : 0;
    // Once the source has reported its end it is not asked again: a source
    // that would deliver more after its end (a terminal, a reopened FIFO)
    // must not have bytes taken that no step presents.  Such a step holds
    // the carried bytes alone; only the first step is read at a size not
    // known before.
    const bool Last = State.SourceEnded;
    int64_t Capacity = Last ? Carried : State.PreviousInput ? StepInputSize : FirstReadSize;
    uint8_t* Memory = TakeInputBuffer(State, Capacity);
    if (Last) State.InputDone = true;
    int64_t Valid = Carried;
    try {
        if (Carried > 0) std::memcpy(Memory, State.PreviousInput.get() + WindowStep, static_cast<size_t>(Carried));
        if (!Last) {
            Valid = Fill(State, Memory, Valid, Capacity);
            while (!State.SourceEnded && Capacity < StepInputSize) {
                Memory = ResizeInputBuffer(Memory, Valid, Capacity, GrownCapacity(Capacity));
                Valid = Fill(State, Memory, Valid, Capacity);
            }
            if (Capacity < StepInputSize && Valid < Capacity)
                Memory = ResizeInputBuffer(Memory, Valid, Capacity, Valid);
        }
    } catch (...) {
        GiveBackInputBuffer(State, Memory, Capacity);
        throw;
    }
    // Should the pointer's own allocation fail, it gives the buffer back.
    Step->Input = std::shared_ptr<uint8_t>(
        Memory, [&State, Capacity](uint8_t* Buffer) { GiveBackInputBuffer(State, Buffer, Capacity); });
    Step->Offset = State.NextOffset;
    State.NextOffset += WindowStep;
    Step->Length = Valid;
    State.PreviousInput = Step->Input;
    State.PreviousLength = Valid;
    return Step;
}

void EncodeRun(TEncoderState& State) {
    PrepareSearch(State);
    try {
        State.Pool.Start([&State](int32_t, TMemoryStream& Buffer) { WorkerLoop(State, Buffer); });
        State.Writer.Launch([&State] { WriterLoop(State); });
        ScanAll(State);
    } catch (const TPipelineStopped&) {
        // Another thread's failure, recorded there.
    } catch (...) {
        StopOnFailure(State, std::current_exception());
    }
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        State.ScanEnded = true;
    }
    State.StepReady.notify_all();
    State.Writer.Join();
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        State.WorkersLeave = true;
    }
    State.WorkReady.notify_all();
    State.Pool.Wait();

    // Steps left after a failure give their buffers back under the lock.
    std::deque<std::unique_ptr<TEncodeStep>> Left;
    {
        std::lock_guard<std::mutex> Guard(State.Lock);
        Left.swap(State.InFlight);
    }
    Left.clear();
    State.PreviousInput.reset();
    if (State.Failure) std::rethrow_exception(State.Failure);

    State.Pool.Release();
    EmitEndMarker(State);
}

}  // namespace zeridez
