// Decode mode's workers: each takes the largest ready batch, compresses its
// rows again in row order (or its one piece of a row) and marks it done.
// In a checked container a worker compares each whole row's result with the
// row's check before it puts the result in place, and a row that differs
// ends its batch as a failure would; of a piece it makes the check that the
// writer joins with the row's other pieces'.  Pipeline.cpp explains how the
// batches reach them and how the writer waits for them.
#include <cstring>
#include <memory>
#include <vector>

#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "container/Checks.h"
#include "decoder/Pipeline.h"

namespace zeridez {

namespace {

// A worker's output buffer larger than this is given back after its row.
constexpr int64_t ScratchKeep = int64_t{8} << 20;

// Row bytes compressed again with their setting; the result is at Result, of
// the length returned.
int32_t RecompressRow(const uint8_t* Source, int32_t Size, const TSetting& Setting, TDictionary Dictionary,
                      TWorkerScratch& Scratch, const uint8_t*& Result) {
    if (Size == 0) {
        // Empty rows come back the same for their setting every time (an
        // empty block is the one token of no literals, whatever came before
        // it); a hostile block of millions of them costs one library call
        // per worker and setting.
        const TTypeCode Type = SettingType(Setting);
        if (Escaped(Type)) {
            if (!Scratch.Out) Scratch.Out = std::make_unique<TMemoryStream>();
            const int32_t Packed = CompressChunk(Setting, Source, 0, Dictionary, *Scratch.Out);
            Result = Scratch.Out->Memory();
            return Packed;
        }
        std::vector<uint8_t>& Empty = Scratch.Empty[Type];
        if (!Scratch.EmptyKnown[Type]) {
            TMemoryStream Probe;
            const int32_t Packed = CompressChunk(Setting, Source, 0, Dictionary, Probe);
            Empty.assign(Probe.Memory(), Probe.Memory() + Packed);
            Scratch.EmptyKnown[Type] = true;
        }
        Result = Empty.data();
        return static_cast<int32_t>(Empty.size());
    }
    if (!Scratch.Out) Scratch.Out = std::make_unique<TMemoryStream>();
    // A block the library refuses raises ERecompressError in the codec.
    const int32_t Packed = CompressChunk(Setting, Source, Size, Dictionary, *Scratch.Out);
    Result = Scratch.Out->Memory();
    return Packed;
}

// The batch's piece; its row's plain bytes stay where they are until every
// piece that reads them is done, except the start of this piece's own
// sub-block, which only this piece reads.
void RecompressPiece(TRowBatch& Batch, TWorkerScratch& Scratch) {
    TStreamBlock& Block = *Batch.Block;
    const auto Size = static_cast<int32_t>(Block.Sizes[static_cast<size_t>(Batch.FirstRow)]);
    uint8_t* const Row = Block.Data.get() + Batch.FirstOffset;
    try {
        if (!Scratch.Out) Scratch.Out = std::make_unique<TMemoryStream>();
        const int32_t Packed = CompressSubBlockPiece(Row, Size, Batch.Piece, *Scratch.Out);
        if (Block.Checked) Batch.PieceCheck = RowCheck(Scratch.Out->Memory(), static_cast<size_t>(Packed));
        const bool Last = Batch.Piece == SubBlockCount(Size) - 1;
        const int32_t Room = Last ? SubBlockPlain(Size, Batch.Piece) : SubBlockSize - PieceDictionarySize;
        if (Packed <= Room)
            std::memcpy(Row + int64_t{Batch.Piece} * SubBlockSize, Scratch.Out->Memory(), static_cast<size_t>(Packed));
        else
            Batch.Spill.assign(Scratch.Out->Memory(), Scratch.Out->Memory() + Packed);
        Batch.PieceLength = static_cast<uint32_t>(Packed);
    } catch (...) {
        Batch.FailedRow = Batch.FirstRow;
        Batch.Failure = std::current_exception();
    }
}

void RecompressBatch(TRowBatch& Batch, TWorkerScratch& Scratch) {
    if (Batch.Piece >= 0) {
        RecompressPiece(Batch, Scratch);
        return;
    }
    TStreamBlock& Block = *Batch.Block;
    uint32_t Offset = Batch.FirstOffset;
    int64_t DictionaryAt = Batch.FirstDictionary;
    for (int32_t Row = Batch.FirstRow; Row < Batch.FirstRow + Batch.RowCount; ++Row) {
        const auto Index = static_cast<size_t>(Row);
        const uint32_t Size = Block.Sizes[Index];
        uint8_t* Slot = Block.Data.get() + Offset;
        try {
            TDictionary Dictionary{Block.Dictionaries.get() + DictionaryAt, RowDictionarySize(Block, Row)};
            DictionaryAt += Dictionary.Size;
            if (!Block.Replays.empty() && Block.Replays[Index].Count > 0) {
                const TReplayPlace& Place = Block.Replays[Index];
                Dictionary = {Block.History.get() + Place.At, static_cast<int32_t>(Place.Bytes),
                              Block.HistorySizes.data() + Place.First, Place.Count};
            }
            const uint8_t* Result = nullptr;
            const int32_t Packed =
                RecompressRow(Slot, static_cast<int32_t>(Size), RowSetting(Block, Row), Dictionary, Scratch, Result);
            // Chunks are counted from 1, as a user counts them.
            if (Block.Checked && RowCheck(Result, static_cast<size_t>(Packed)) != Block.Checks[Index])
                throw ERowCheck(Row + 1, Block.Number);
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

}  // namespace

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
            while (State.ReadyBatches.Empty() && !State.Stopping && !State.Abort) {
                ++State.IdleWorkers;
                Locked.Wait(State.WorkerWake);
                --State.IdleWorkers;
                if (State.WakesPending > 0) --State.WakesPending;
            }
            if (State.Stopping || State.Abort) return;
            Batch = State.ReadyBatches.Pop();
            WakeWorkersFor(State, Locked);
        }
        RecompressBatch(*Batch, Scratch);
        Done = Batch;
    }
}

}  // namespace zeridez
