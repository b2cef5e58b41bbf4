// Decode mode's writer: the container's items in order, a raw block from
// the byte queue, a stream block as its gaps and its rows' results as the
// workers finish them; in a checked container it feeds every byte it writes
// to the digest that the driver compares with the end record.  Pipeline.cpp
// explains what it waits for and what it frees.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "codec/Chunk.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"
#include "container/Checks.h"
#include "decoder/Pipeline.h"

namespace zeridez {

namespace {

// Pages kept for the reader to fill again instead of new ones.
constexpr size_t SparePageLimit = 4;
// Small writes are gathered up to this many bytes.
constexpr int32_t OutputBufferSize = 1 << 18;

// Every byte the writer writes goes through here, and so, in a checked
// container, into Digest, in output order.
class TOutputBuffer {
public:
    TOutputBuffer(TStream& Into, TInputDigest* Fed)
        : Target(Into), Digest(Fed), Bytes(std::make_unique_for_overwrite<uint8_t[]>(OutputBufferSize)) {}

    void Write(const uint8_t* From, int64_t Count) {
        if (Digest && Count > 0) Digest->Update(From, static_cast<size_t>(Count));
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
    TInputDigest* Digest;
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
        // front page last time is taken without the lock.
        if (State.TakenFromFront == State.FrontSeen) {
            TLocked Locked(State);
            for (;;) {
                if (State.Abort) return false;
                if (!State.Pages.empty()) {
                    State.Front = State.Pages.front().get();
                    State.FrontSeen = State.Front->Published;
                    if (State.TakenFromFront < State.FrontSeen) break;
                    // A full page that the reader has left is done with.
                    if (State.TakenFromFront == State.Front->Capacity && State.Pages.size() > 1) {
                        std::unique_ptr<TQueuePage> Done = std::move(State.Pages.front());
                        State.Pages.pop_front();
                        State.TakenFromFront = 0;
                        if (State.SparePages.size() < SparePageLimit) State.SparePages.push_back(std::move(Done));
                        ReturnPage(State);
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

// A batch's failure, after what came before it is written out.
[[noreturn]] void RaiseFailure(const TRowBatch& Batch, TOutputBuffer& Out) {
    Out.Flush();
    std::rethrow_exception(Batch.Failure);
}

// A piece's result, written as soon as its batch is done; its spill goes at
// once.  After the row's last piece comes the gap behind the row.
bool WritePiece(TDecoderState& State, TRowBatch& Batch, TOutputBuffer& Out) {
    const TStreamBlock& Block = *Batch.Block;
    if (Batch.Spill.empty()) {
        Out.Write(Block.Data.get() + Batch.FirstOffset + int64_t{Batch.Piece} * SubBlockSize, Batch.PieceLength);
    } else {
        Out.Write(Batch.Spill.data(), Batch.PieceLength);
        std::vector<uint8_t>().swap(Batch.Spill);
    }
    const auto Size = static_cast<int32_t>(Block.Sizes[static_cast<size_t>(Batch.FirstRow)]);
    return Batch.Piece < SubBlockCount(Size) - 1 || CopyGap(State, Out);
}

// The rows of a batch of whole rows, each followed by its gap.
bool WriteRows(TDecoderState& State, const TRowBatch& Batch, TOutputBuffer& Out) {
    const TStreamBlock& Block = *Batch.Block;
    uint32_t Offset = Batch.FirstOffset;
    size_t Spilled = 0;
    for (int32_t Row = Batch.FirstRow; Row < Batch.FirstRow + Batch.RowCount; ++Row) {
        if (Row == Batch.FailedRow) RaiseFailure(Batch, Out);
        const auto Index = static_cast<size_t>(Row);
        const uint32_t Packed = Block.PackedLengths[Index];
        if (Packed <= Block.Sizes[Index]) {
            Out.Write(Block.Data.get() + Offset, Packed);
        } else {
            Out.Write(Batch.Spill.data() + Spilled, Packed);
            Spilled += Packed;
        }
        Offset += Block.Sizes[Index];
        if (!CopyGap(State, Out)) return false;
    }
    return true;
}

// The pieces of the row whose first piece is batch First, written one by one
// as each is done; in a checked container all of them are awaited first and
// their checks joined, so that no piece of a row that differs is written.
// False when the reader ended inside the block.
bool WritePieces(TDecoderState& State, TStreamBlock& Block, size_t First, size_t Pieces, TOutputBuffer& Out) {
    if (Block.Checked) {
        uint32_t Check = 0;
        for (size_t At = First; At < First + Pieces; ++At) {
            const TRowBatch& Piece = Block.Batches[At];
            if (!WaitForBatch(State, Piece, Out)) return false;
            if (Piece.FailedRow >= 0) RaiseFailure(Piece, Out);
            Check = CombineRowChecks(Check, Piece.PieceCheck, Piece.PieceLength);
        }
        const int32_t Row = Block.Batches[First].FirstRow;
        if (Check != Block.Checks[static_cast<size_t>(Row)]) {
            Out.Flush();
            throw ERowCheck(Row + 1, Block.Number);
        }
    }
    for (size_t At = First; At < First + Pieces; ++At) {
        TRowBatch& Piece = Block.Batches[At];
        if (!WaitForBatch(State, Piece, Out)) return false;
        if (Piece.FailedRow >= 0) RaiseFailure(Piece, Out);
        if (!WritePiece(State, Piece, Out)) return false;
    }
    return true;
}

// False when the reader ended inside the block.
bool WriteBlock(TDecoderState& State, TStreamBlock& Block, TOutputBuffer& Out) {
    if (!CopyGap(State, Out)) return false;
    // Every batch of the block exists once gap 0 is in the queue, and they
    // cover its rows in order, a row in pieces with one batch per sub-block.
    for (size_t At = 0; At < Block.Batches.size();) {
        TRowBatch& Batch = Block.Batches[At];
        if (Batch.Piece < 0) {
            if (!WaitForBatch(State, Batch, Out)) return false;
            if (!WriteRows(State, Batch, Out)) return false;
            ++At;
            continue;
        }
        const auto Size = static_cast<int32_t>(Block.Sizes[static_cast<size_t>(Batch.FirstRow)]);
        const auto Pieces = static_cast<size_t>(SubBlockCount(Size));
        if (!WritePieces(State, Block, At, Pieces, Out)) return false;
        At += Pieces;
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
        State.InFlight.ReturnBlock(Charge);
    }
}

}  // namespace

void WriterProc(TDecoderState& State) {
    try {
        TOutputBuffer Out(State.Output, State.Checked ? &State.Written : nullptr);
        WriteAll(State, Out);
        Out.Flush();
    } catch (...) {
        AbortAll(State);
        throw;
    }
}

}  // namespace zeridez
