// The pipeline of one stream block: a reader, recompression workers, a writer.
//
// The driver has read the block's header (rows, total) and sized the block
// buffer to hold the whole data area.  Then three kinds of task run at once:
//
//   reader   copies the data area from the input into the block buffer, in
//            pieces of 65,536 bytes, straight into the buffer's storage, and
//            after each piece publishes `ReadProgress`: bytes below it hold
//            the data area.  It is the only reader of the input until the
//            progress reaches the data length.
//   workers  (one per pool task, only with more than one processor) claim
//            rows in increasing order through `RowCounter`.  A worker waits
//            until the progress has passed its row's slot, compresses the
//            slot's bytes again into its own buffer and puts the result where
//            the writer will find it: over the slot itself when it fits,
//            otherwise in the row's spill buffer (a copy of exactly its
//            length, freed once written), so a long result never runs into
//            the next row's slot.  It stores the packed length and then the
//            row's ready flag, which says where the bytes are or that the row
//            failed (the failure is kept with the row).
//   writer   waits until the whole data area is in (the raw gaps follow it in
//            the input), then writes gap 0, stream 0, gap 1, ... in row order,
//            taking each stream once its flag is set, whatever order the
//            workers finish in.  A failed row is written as nothing: the
//            writer rethrows its failure, so the program never reports
//            success over a wrong stream.  With one processor there are no
//            workers and the writer recompresses each row itself into buffer
//            0, with nothing caught.
//
// Signals: `ReadProgress` (reader), the ready flags (each row's worker) and the
// two pool counters.  Every signal has one writer, stored with release after
// the data it announces and loaded with acquire before that data is read.
// Waits poll: 1 ms for data and for the reader's end, 10 ms for a ready flag.
//
// Failure: a reader or writer that throws raises `Abort` on its way out; every
// wait loop gives up on seeing it, so nobody waits for a signal that will not
// come, and the driver rethrows the task's own failure.  The block buffer's
// address and the table's rows stay fixed while these tasks run.
#include "decoder/Pipeline.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <atomic>
#include <cstring>
#include <memory>

#include "codec/Chunk.h"
#include "container/Container.h"
#include "common/Errors.h"
#include "common/Task.h"

namespace zeridez {

namespace {

constexpr int32_t DataPollMs = 1;
constexpr int32_t FlagPollMs = 10;

void SleepMs(int32_t Milliseconds) {
    timespec Interval{Milliseconds / 1000, static_cast<long>(Milliseconds % 1000) * 1000000L};
    while (nanosleep(&Interval, &Interval) != 0 && errno == EINTR) {
    }
}

bool Aborted(const TDecoderState& State) { return State.Abort.load(std::memory_order_acquire); }

// Polls Done every Interval ms; false if the block is aborted first.
template <typename TCondition>
bool WaitUntil(const TDecoderState& State, int32_t Interval, TCondition Done) {
    while (!Done()) {
        if (Aborted(State)) return false;
        SleepMs(Interval);
    }
    return true;
}

// A failing reader or writer must not leave the others waiting for it.
template <typename TBody>
void AbortOnFailure(TDecoderState& State, TBody Body) {
    try {
        Body();
    } catch (...) {
        State.Abort.store(true, std::memory_order_release);
        throw;
    }
}

void CopyGap(TDecoderState& State) {
    const int32_t Length = ReadInt32(State.Input);
    if (Length > 0) State.Output.CopyFrom(State.Input, Length);
}

std::atomic_ref<uint8_t> Flag(TDecoderState& State, int32_t Row) {
    return std::atomic_ref<uint8_t>(State.Ready[static_cast<size_t>(Row)]);
}

// Writes row Row once its worker has finished it; false if the block is aborted.
bool WriteFinishedRow(TDecoderState& State, int32_t Row) {
    uint8_t Mark = RowPending;
    const bool Finished = WaitUntil(State, FlagPollMs, [&] {
        Mark = Flag(State, Row).load(std::memory_order_acquire);
        return Mark != RowPending;
    });
    if (!Finished) return false;
    TRowResult& Result = State.Results[static_cast<size_t>(Row)];
    if (Mark == RowFailed) std::rethrow_exception(Result.Failure);
    const auto Packed = static_cast<int32_t>(State.Table.GetCell(Row, ColPackedLength));
    if (Mark == RowSpilled) {
        State.Output.WriteBuffer(Result.Spill.get(), Packed);
        Result.Spill.reset();
    } else {
        State.Output.WriteBuffer(State.BlockBuffer.Memory() + State.Table.GetCell(Row, ColOffset), Packed);
    }
    return true;
}

}  // namespace

int32_t RecompressRow(TDecoderState& State, int32_t Row, TMemoryStream& Buffer) {
    const auto Size = static_cast<int32_t>(State.Table.GetCell(Row, ColSize));
    // May be null for an empty row of a block of empty rows; the codec gives
    // the library a real address for an empty source.
    const uint8_t* Source = State.BlockBuffer.Memory() + State.Table.GetCell(Row, ColOffset);
    if (static_cast<int32_t>(State.Table.GetCell(Row, ColType)) == ChunkSubBlocks) {
        // A block the library refuses raises ERecompressError in the codec.
        return CompressSubBlocks(Source, Size, Buffer).PackedSize;
    }
    // The library makes a block of at least one byte from any input it takes,
    // the empty one included; 0 means it refused.
    const int32_t Packed = CompressPlainBlock(Source, Size, Buffer);
    if (Packed <= 0) throw ERecompressError();
    return Packed;
}

void ReaderProc(TDecoderState& State) {
    AbortOnFailure(State, [&] {
        // Only this thread moves the progress, so it keeps its own copy.
        int32_t Progress = 0;
        while (Progress < State.DataLength && !Aborted(State)) {
            const int32_t Piece = std::min(TransferPiece, State.DataLength - Progress);
            State.Input.ReadBuffer(State.BlockBuffer.Memory() + Progress, Piece);
            Progress += Piece;
            State.ReadProgress.store(Progress, std::memory_order_release);
        }
    });
}

void WorkerProc(TDecoderState& State, TMemoryStream& Buffer) {
    for (;;) {
        if (Aborted(State)) return;
        const auto Row = static_cast<int32_t>(std::min<int64_t>(State.RowCounter.Claim(), State.RowCount));
        if (Row >= State.RowCount) return;
        const uint32_t Offset = State.Table.GetCell(Row, ColOffset);
        const uint32_t Size = State.Table.GetCell(Row, ColSize);
        const uint64_t End = static_cast<uint64_t>(Offset) + Size;
        const bool Arrived = WaitUntil(State, DataPollMs, [&] {
            return static_cast<uint64_t>(State.ReadProgress.load(std::memory_order_acquire)) >= End;
        });
        if (!Arrived) return;

        int32_t Packed = 0;
        uint8_t Mark = RowInPlace;
        TRowResult& Result = State.Results[static_cast<size_t>(Row)];
        try {
            Packed = RecompressRow(State, Row, Buffer);
            if (static_cast<uint32_t>(Packed) <= Size) {
                // An empty result may come from buffers that have no storage yet.
                if (Packed > 0)
                    std::memcpy(State.BlockBuffer.Memory() + Offset, Buffer.Memory(), static_cast<size_t>(Packed));
            } else {
                // An exact copy, not the worker's buffer: spills of many tiny
                // rows in a hostile block then cost what they hold.
                Result.Spill = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Packed));
                std::memcpy(Result.Spill.get(), Buffer.Memory(), static_cast<size_t>(Packed));
                Mark = RowSpilled;
            }
        } catch (...) {
            Result.Failure = std::current_exception();
            Mark = RowFailed;
        }
        State.Table.SetCell(Row, ColPackedLength, static_cast<uint32_t>(Packed));
        Flag(State, Row).store(Mark, std::memory_order_release);
    }
}

void WriterProc(TDecoderState& State) {
    AbortOnFailure(State, [&] {
        const bool Read = WaitUntil(
            State, DataPollMs, [&] { return State.ReadProgress.load(std::memory_order_acquire) >= State.DataLength; });
        if (!Read) return;
        // From here on the input is the writer's alone for this block.
        CopyGap(State);
        const bool Workers = State.Pool.Size() > 1;
        for (int32_t Row = 0; Row < State.RowCount; ++Row) {
            if (Workers) {
                if (!WriteFinishedRow(State, Row)) return;
            } else {
                TMemoryStream& Buffer = State.Pool.Buffer(0);
                const int32_t Packed = RecompressRow(State, Row, Buffer);
                State.Output.WriteBuffer(Buffer.Memory(), Packed);
            }
            CopyGap(State);
        }
    });
}

}  // namespace zeridez
