// Decode mode's reader: the container front to back on the calling thread,
// its raw bytes and gap records into the byte queue, its stream blocks'
// rows into batches for the workers.  Pipeline.cpp explains how it hands
// them on.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "buffers/LargeMemory.h"
#include "codec/Chunk.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"
#include "container/BlockReader.h"
#include "container/Checks.h"
#include "container/Container.h"
#include "decoder/Pipeline.h"

namespace zeridez {

namespace {

constexpr int64_t DataPiece = int64_t{1} << 20;
// A row of this many decoded bytes or more is a batch of its own; smaller
// rows are gathered up to this many bytes or RowBatchRows rows.
constexpr int64_t RowBatchBytes = int64_t{256} << 10;
constexpr int32_t RowBatchRows = 4096;

// --------------------------------------------------------------- byte queue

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

// Waits until a page fits both budgets, and holds it there.  The writer gets
// everything queued so far first: what it takes may be what frees the room.
void TakePage(TDecoderState& State) {
    Publish(State);
    if (!State.QueuedPages.Take(PageSize)) throw TReaderStopped{};
    if (!State.InFlight.Take(PageSize)) {
        State.QueuedPages.Return(PageSize);
        throw TReaderStopped{};
    }
}

void StartPage(TDecoderState& State) {
    TakePage(State);
    std::unique_ptr<TQueuePage> Page;
    {
        TLocked Locked(State);
        if (!State.SparePages.empty()) {
            Page = std::move(State.SparePages.back());
            State.SparePages.pop_back();
        }
    }
    try {
        if (!Page) {
            Page = std::make_unique<TQueuePage>();
            Page->Bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(State.NextPageCapacity));
            Page->Capacity = State.NextPageCapacity;
            State.NextPageCapacity = std::min(PageSize, 2 * State.NextPageCapacity);
        }
    } catch (...) {
        ReturnPage(State);
        throw;
    }
    Page->Published = 0;
    TLocked Locked(State);
    State.Filling = Page.get();
    State.Filled = 0;
    State.FilledPublished = 0;
    State.Pages.push_back(std::move(Page));
    if (State.WriterWaiting) Locked.WakeWriter();
}

// Room in the page being filled, after starting a new one if it is full.
int32_t PageRoom(TDecoderState& State) {
    if (!State.Filling || State.Filled == State.Filling->Capacity) StartPage(State);
    return State.Filling->Capacity - State.Filled;
}

void QueueInt32(TDecoderState& State, int32_t Value) {
    uint8_t Bytes[4];
    StoreLittle<int32_t>(Bytes, Value);
    for (int32_t Done = 0; Done < 4;) {
        const int32_t Piece = std::min(PageRoom(State), 4 - Done);
        std::memcpy(State.Filling->Bytes.get() + State.Filled, Bytes + Done, static_cast<size_t>(Piece));
        State.Filled += Piece;
        Done += Piece;
    }
}

// Count bytes of a raw record, fed to the block's raw check in a checked
// container.
void QueueFromInput(TDecoderState& State, int64_t Count) {
    while (Count > 0) {
        const auto Piece = static_cast<int32_t>(std::min<int64_t>(PageRoom(State), Count));
        uint8_t* const Into = State.Filling->Bytes.get() + State.Filled;
        State.Input.ReadInto(Into, Piece);
        if (State.Checked) State.RawCheck.Update(Into, static_cast<size_t>(Piece));
        State.Filled += Piece;
        Count -= Piece;
    }
}

// A raw record's length field, as read: fed to the raw check, then made a
// length.
int32_t RawLength(TDecoderState& State, int32_t Field) {
    if (State.Checked) State.RawCheck.UpdateLength(Field);
    return BlockLength(Field);
}

// The raw check after a checked block's last raw record, against what its
// records gave; it was promised with them.
void CheckRawBytes(TDecoderState& State, int64_t Block, bool Raw) {
    if (!State.Checked) return;
    if (static_cast<uint64_t>(State.Input.ReadInt64()) != State.RawCheck.Value()) throw ERawCheck(Block, Raw);
}

// The writer and the workers start with the first item and the first batch:
// a container that fails in its first header costs no thread at all.
void QueueItem(TDecoderState& State, TOutputItem Item) {
    if (!State.Writer.Launched()) State.Writer.Launch([&State] { WriterProc(State); });
    State.HeldItems.push_back(std::move(Item));
}

void StartWorkers(TDecoderState& State) {
    if (State.WorkersStarted) return;
    State.WorkersStarted = true;
    State.Pool.Start([&State](int32_t, TWorkerScratch& Scratch) { WorkerProc(State, Scratch); });
}

// ------------------------------------------------------------ stream blocks

// Where each replayed row of a marked block finds its history (a row whose
// history is not there is malformed), laid out in the block's History: the
// carried rows its rows need, then its own rows that some replayed row
// needs, each once; and which of its last rows a later block may need.
void PlaceReplays(TDecoderState& State, TStreamBlock& Block) {
    const TDecoderState::TCarriedRows& Carried = State.CarriedRows;
    const auto CarriedCount = static_cast<int32_t>(Carried.Types.size());
    const int32_t Count = Block.RowCount;
    std::vector<bool> Needed;
    int32_t CarriedNeeded = 0;
    int64_t At = 0;
    for (int32_t Row = 0; Row < Count; ++Row) {
        const TTypeCode Type = Block.Types[static_cast<size_t>(Row)];
        const int64_t RowAt = At;
        At += RowSize(Block.Checked) + (Escaped(Type) ? 1 : 0);
        const std::optional<TSetting> Setting = ParseSettingType(Type);
        if (!Setting || !Setting->Replayed()) continue;
        const auto Before = [&](int32_t J) -> std::optional<std::pair<TTypeCode, int64_t>> {
            const int32_t Index = Row - J;
            if (Index >= 0)
                return std::pair{Block.Types[static_cast<size_t>(Index)],
                                 int64_t{Block.Sizes[static_cast<size_t>(Index)]}};
            const int32_t Back = CarriedCount + Index;
            if (Back < 0) return std::nullopt;
            return std::pair{Carried.Types[static_cast<size_t>(Back)],
                             int64_t{Carried.Sizes[static_cast<size_t>(Back)]}};
        };
        const int32_t History = ReplayHistory(*Setting, Before);
        if (History < 0)
            throw EMalformedBlock(RowAt, "stream " + std::to_string(Row) + " has the replayed type " +
                                             RowTypeText(Type) + ", but the streams before it do not hold its history");
        if (Block.Replays.empty()) {
            Block.Replays.resize(static_cast<size_t>(Count));
            Needed.assign(static_cast<size_t>(Count), false);
        }
        Block.Replays[static_cast<size_t>(Row)].Count = History;
        for (int32_t J = 1; J <= History; ++J) {
            if (Row - J >= 0)
                Needed[static_cast<size_t>(Row - J)] = true;
            else
                CarriedNeeded = std::max(CarriedNeeded, J - Row);
        }
    }
    if (!Block.Replays.empty()) {
        // The carried rows first, then the block's own, in row order.
        std::vector<int64_t> CarriedOffsets;
        for (int32_t Back = CarriedCount - CarriedNeeded; Back < CarriedCount; ++Back) {
            CarriedOffsets.push_back(Block.HistoryBytes);
            Block.HistorySizes.push_back(Carried.Sizes[static_cast<size_t>(Back)]);
            Block.HistoryBytes += Carried.Sizes[static_cast<size_t>(Back)];
        }
        Block.HistoryCarried = Block.HistoryBytes;
        Block.HistoryOffsets.assign(static_cast<size_t>(Count), -1);
        std::vector<int32_t> Index(static_cast<size_t>(Count), -1);
        for (int32_t Row = 0; Row < Count; ++Row) {
            if (!Needed[static_cast<size_t>(Row)]) continue;
            Block.HistoryOffsets[static_cast<size_t>(Row)] = Block.HistoryBytes;
            Index[static_cast<size_t>(Row)] = static_cast<int32_t>(Block.HistorySizes.size());
            Block.HistorySizes.push_back(static_cast<int32_t>(Block.Sizes[static_cast<size_t>(Row)]));
            Block.HistoryBytes += Block.Sizes[static_cast<size_t>(Row)];
        }
        for (int32_t Row = 0; Row < Count; ++Row) {
            TReplayPlace& Place = Block.Replays[static_cast<size_t>(Row)];
            if (Place.Count == 0) continue;
            const int32_t First = Row - Place.Count;
            if (First >= 0) {
                Place.At = Block.HistoryOffsets[static_cast<size_t>(First)];
                Place.First = Index[static_cast<size_t>(First)];
            } else {
                Place.At = CarriedOffsets[static_cast<size_t>(CarriedNeeded + First)];
                Place.First = CarriedNeeded + First;
            }
            for (int32_t J = 0; J < Place.Count; ++J)
                Place.Bytes += Block.HistorySizes[static_cast<size_t>(Place.First + J)];
        }
    }
    // The rows a later block's replayed rows may reach: back from the end
    // over rows that may be in a history, until a stream's first block,
    // LongReplayWarmUp bytes or ReplayHistoryBlocks rows, into the carried rows
    // if the block's own run out.
    int64_t Bytes = 0;
    int32_t From = Count;
    bool Done = false;
    while (From > 0 && !Done && Count - From < ReplayHistoryBlocks) {
        const TTypeCode Type = Block.Types[static_cast<size_t>(From - 1)];
        const int64_t Size = Block.Sizes[static_cast<size_t>(From - 1)];
        if (!MayBeInHistory(Type) || Bytes + Size > ReplayHistoryLimit) break;
        --From;
        Bytes += Size;
        Done = MayBeginHistory(Type) || Bytes >= LongReplayWarmUp;
    }
    State.NextCarriedFrom = From;
    State.NextCarried = {};
    if (From == 0 && !Done) {
        int32_t Keep = CarriedCount;
        while (Keep > 0 && !Done && Count + (CarriedCount - Keep) < ReplayHistoryBlocks) {
            const int64_t Size = Carried.Sizes[static_cast<size_t>(Keep - 1)];
            if (Bytes + Size > ReplayHistoryLimit) break;
            --Keep;
            Bytes += Size;
            Done = MayBeginHistory(Carried.Types[static_cast<size_t>(Keep)]) || Bytes >= LongReplayWarmUp;
        }
        int64_t Skip = 0;
        for (int32_t Back = 0; Back < Keep; ++Back) Skip += Carried.Sizes[static_cast<size_t>(Back)];
        State.NextCarried.Types.assign(Carried.Types.begin() + Keep, Carried.Types.end());
        State.NextCarried.Sizes.assign(Carried.Sizes.begin() + Keep, Carried.Sizes.end());
        State.NextCarried.Bytes.assign(Carried.Bytes.begin() + Skip, Carried.Bytes.end());
    }
}

// Null for the extension marker, which only the first block may be.
std::unique_ptr<TStreamBlock> ReadRows(TDecoderState& State, int32_t Count, bool First) {
    TContainerInput& Input = State.Input;
    auto Block = std::make_unique<TStreamBlock>();
    Block->RowCount = Count;
    Input.Promise(RowSize(State.Checked) * Count + 8);
    // Grown as rows arrive, so a hostile count costs nothing until its rows
    // are there.
    const bool Checked = State.Checked;
    const auto OnRow = [&Block, Checked](TRowType Type, int32_t Size, uint32_t Check) {
        Block->Types.push_back(Type);
        Block->Sizes.push_back(static_cast<uint32_t>(Size));
        if (Checked) Block->Checks.push_back(Check);
    };
    // In a marked container every type must name a setting, and a linked row
    // needs a row before it in the container.
    const auto KindOf = [&State](TRowType Type) {
        if (!State.Marked) return ERowKind::Known;
        const std::optional<TSetting> Setting = ParseSettingType(Type);
        return !Setting ? ERowKind::Unknown : Setting->Linked() ? ERowKind::Linked : ERowKind::Known;
    };
    const TStreamHead Head =
        ReadStreamHead(Input, Count, First, OnRow, KindOf, State.RowSeen, State.Checked, State.Marked);
    if (Head.Marker) {
        State.Marked = true;
        State.Checked = Head.Version == CheckedVersion;
        return nullptr;
    }
    Block->Total = Head.Total;
    Block->Extended = State.Marked;
    Block->Checked = State.Checked;
    Block->Number = ++State.StreamBlocks;
    if (Block->Extended) {
        Block->CarriedSize = static_cast<int32_t>(State.Carried.size());
        for (int32_t Row = 0; Row < Count; ++Row) Block->DictionaryBytes += RowDictionarySize(*Block, Row);
        PlaceReplays(State, *Block);
    }
    State.RowSeen = true;
    Block->Charge = Block->Total + RowCharge * Count + Block->DictionaryBytes + Block->HistoryBytes;
    return Block;
}

void Allocate(TStreamBlock& Block) {
    Block.PackedLengths = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(Block.RowCount));
    if (Block.Total > 0) {
        Block.Data.reset(static_cast<uint8_t*>(AllocateLarge(static_cast<size_t>(Block.Total))));
        if (!Block.Data) throw std::bad_alloc();
    }
    if (Block.DictionaryBytes > 0)
        Block.Dictionaries = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Block.DictionaryBytes));
    if (Block.HistoryBytes > 0)
        Block.History = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Block.HistoryBytes));
}

// Where the reader stands in cutting a block's rows into batches.
struct TBatchCursor {
    int32_t Row = 0;  // first row not in a closed batch
    uint32_t Offset = 0;
    int32_t PendingRows = 0;  // rows after Row that have arrived, gathered
    int64_t PendingBytes = 0;
    // In the block's dictionaries: where Row's lies, the bytes of the pending
    // rows', and how far the reader has copied them.
    int64_t DictionaryAt = 0;
    int64_t PendingDictionary = 0;
    int64_t DictionaryFilled = 0;
};

void CloseBatch(TStreamBlock& Block, TBatchCursor& Cursor, std::vector<TRowBatch*>& Closed) {
    if (Cursor.PendingRows == 0) return;
    TRowBatch& Batch = Block.Batches.emplace_back();
    Batch.Block = &Block;
    Batch.FirstRow = Cursor.Row;
    Batch.RowCount = Cursor.PendingRows;
    Batch.FirstOffset = Cursor.Offset;
    Batch.Bytes = Cursor.PendingBytes;
    Batch.FirstDictionary = Cursor.DictionaryAt;
    Cursor.Row += Cursor.PendingRows;
    Cursor.Offset += static_cast<uint32_t>(Cursor.PendingBytes);
    Cursor.DictionaryAt += Cursor.PendingDictionary;
    Cursor.PendingRows = 0;
    Cursor.PendingBytes = 0;
    Cursor.PendingDictionary = 0;
    Closed.push_back(&Batch);
}

// The row at the cursor, a sub-block chunk, as one batch per sub-block.
void ClosePieces(TStreamBlock& Block, TBatchCursor& Cursor, std::vector<TRowBatch*>& Closed) {
    const auto Size = static_cast<int32_t>(Block.Sizes[static_cast<size_t>(Cursor.Row)]);
    for (int32_t Piece = 0; Piece < SubBlockCount(Size); ++Piece) {
        TRowBatch& Batch = Block.Batches.emplace_back();
        Batch.Block = &Block;
        Batch.FirstRow = Cursor.Row;
        Batch.RowCount = 1;
        Batch.FirstOffset = Cursor.Offset;
        Batch.FirstDictionary = Cursor.DictionaryAt;
        Batch.Bytes = SubBlockPlain(Size, Piece);
        Batch.Piece = Piece;
        Closed.push_back(&Batch);
    }
    Cursor.DictionaryAt += RowDictionarySize(Block, Cursor.Row);
    ++Cursor.Row;
    Cursor.Offset += static_cast<uint32_t>(Size);
}

// Copies the end of a row that has arrived, at Start in the data area, before
// any worker may overwrite it: for the next row if that one is linked, and
// for the next stream block if it is the block's last.
void KeepRowEnd(TDecoderState& State, TStreamBlock& Block, TBatchCursor& Cursor, int32_t Row, int64_t Start) {
    const int64_t Size = Block.Sizes[static_cast<size_t>(Row)];
    const uint8_t* const Begin = Block.Data.get() + Start;
    const uint8_t* const End = Begin + Size;
    // Whole rows for replayed rows: this block's and a later block's.
    if (!Block.HistoryOffsets.empty() && Block.HistoryOffsets[static_cast<size_t>(Row)] >= 0 && Size > 0)
        std::memcpy(Block.History.get() + Block.HistoryOffsets[static_cast<size_t>(Row)], Begin,
                    static_cast<size_t>(Size));
    if (Row >= State.NextCarriedFrom) {
        State.NextCarried.Types.push_back(Block.Types[static_cast<size_t>(Row)]);
        State.NextCarried.Sizes.push_back(static_cast<int32_t>(Size));
        State.NextCarried.Bytes.insert(State.NextCarried.Bytes.end(), Begin, End);
    }
    if (Row + 1 == Block.RowCount) {
        State.Carried.assign(End - std::min<int64_t>(Size, LinkedDictionarySize), End);
        State.CarriedRows = std::move(State.NextCarried);
        State.NextCarried = {};
        return;
    }
    const int32_t Next = RowDictionarySize(Block, Row + 1);
    if (Next == 0) return;
    std::memcpy(Block.Dictionaries.get() + Cursor.DictionaryFilled, End - Next, static_cast<size_t>(Next));
    Cursor.DictionaryFilled += Next;
}

// Cuts the rows that lie wholly below Arrived into batches and hands them to
// the workers; with the whole data area in, the last rows go too.  A row
// that stands alone and is a sub-block chunk goes as its pieces, if the
// library makes the linked stream's bytes that way.
void QueueArrivedRows(TDecoderState& State, TStreamBlock& Block, TBatchCursor& Cursor, int64_t Arrived) {
    std::vector<TRowBatch*> Closed;
    int64_t End = int64_t{Cursor.Offset} + Cursor.PendingBytes;
    for (int32_t Row = Cursor.Row + Cursor.PendingRows; Row < Block.RowCount; ++Row) {
        const int64_t Size = Block.Sizes[static_cast<size_t>(Row)];
        if (End + Size > Arrived) break;
        if (Block.Extended) KeepRowEnd(State, Block, Cursor, Row, End);
        if (Size >= RowBatchBytes) CloseBatch(Block, Cursor, Closed);
        static_assert(RowBatchBytes > SubBlockSize, "a row that stands alone has two sub-blocks or more");
        if (Size >= RowBatchBytes && Block.Types[static_cast<size_t>(Row)] == ChunkSubBlocks && State.Pieces.Pieces()) {
            ClosePieces(Block, Cursor, Closed);
            End += Size;
            continue;
        }
        ++Cursor.PendingRows;
        Cursor.PendingBytes += Size;
        Cursor.PendingDictionary += RowDictionarySize(Block, Row);
        End += Size;
        if (Cursor.PendingBytes >= RowBatchBytes || Cursor.PendingRows >= RowBatchRows)
            CloseBatch(Block, Cursor, Closed);
    }
    if (Arrived == Block.Total) CloseBatch(Block, Cursor, Closed);
    if (!Closed.empty()) StartWorkers(State);
    TLocked Locked(State);
    if (State.Abort) throw TReaderStopped{};
    for (TRowBatch* Batch : Closed) State.ReadyBatches.Push(Batch->Bytes, Batch);
    WakeWorkersFor(State, Locked);
}

void ReadStreamBlock(TDecoderState& State, int32_t Count, bool First) {
    TContainerInput& Input = State.Input;
    std::unique_ptr<TStreamBlock> Owned = ReadRows(State, Count, First);
    if (!Owned) return;
    TStreamBlock& Block = *Owned;
    // As for a page: the writer gets what is queued before the reader waits.
    Publish(State);
    if (!State.InFlight.TakeBlock(Block.Charge)) throw TReaderStopped{};
    try {
        Allocate(Block);
    } catch (...) {
        State.InFlight.ReturnBlock(Block.Charge);
        throw;
    }
    // From here the writer owns the block's memory and returns its budget.
    QueueItem(State, TOutputItem{std::move(Owned), 0});

    TBatchCursor Cursor;
    // Row 0's dictionary is the end of the stream block before, and the
    // history begins with the rows carried from the blocks before.
    if (const int32_t Carried = RowDictionarySize(Block, 0); Carried > 0) {
        std::memcpy(Block.Dictionaries.get(), State.Carried.data(), static_cast<size_t>(Carried));
        Cursor.DictionaryFilled = Carried;
    }
    if (Block.HistoryCarried > 0) {
        const std::vector<uint8_t>& Bytes = State.CarriedRows.Bytes;
        std::memcpy(Block.History.get(), Bytes.data() + Bytes.size() - Block.HistoryCarried,
                    static_cast<size_t>(Block.HistoryCarried));
    }
    int64_t Arrived = 0;
    do {
        const int64_t Piece = std::min(DataPiece, Block.Total - Arrived);
        Input.ReadInto(Block.Data.get() + Arrived, Piece);
        Arrived += Piece;
        QueueArrivedRows(State, Block, Cursor, Arrived);
    } while (Arrived < Block.Total);

    // The gap records, each with its length made non-negative, so the writer
    // can take them straight from the queue; in a checked container their
    // raw check follows.
    const int64_t Check = State.Checked ? RawCheckSize : 0;
    if (State.Checked) State.RawCheck.Reset();
    for (int64_t Gap = 0; Gap <= Count; ++Gap) {
        Input.Promise(4 * (Count + 1 - Gap) + Check + 4);
        const int32_t Length = RawLength(State, Input.ReadInt32());
        QueueInt32(State, Length);
        Input.Promise(Length + 4 * (Count - Gap) + Check + 4);
        QueueFromInput(State, Length);
    }
    CheckRawBytes(State, Block.Number, false);
    Publish(State);
}

// Kept for the driver, which compares it once the writer is done.
void ReadEndRecord(TDecoderState& State) {
    State.Input.Promise(EndRecordSize);
    State.EndLength = State.Input.ReadInt64();
    State.Input.ReadInto(State.EndDigest.data(), DigestSize);
    State.EndRecordRead = true;
}

}  // namespace

void ReadContainer(TDecoderState& State) {
    TContainerInput& Input = State.Input;
    Input.SetBeforeRead([&State] { Publish(State); });
    for (bool First = true;; First = false) {
        Input.Promise(4);
        const int32_t Count = Input.ReadInt32();
        // Nothing after the end marker is read, but a checked container's
        // end record.
        if (EndsContainer(Count)) {
            if (State.Checked) ReadEndRecord(State);
            break;
        }
        if (Count == RawBlock) {
            const int64_t Check = State.Checked ? RawCheckSize : 0;
            if (State.Checked) State.RawCheck.Reset();
            Input.Promise(4 + Check);
            const int64_t Length = RawLength(State, Input.ReadInt32());
            QueueItem(State, TOutputItem{nullptr, Length});
            Input.Promise(Length + Check + 4);
            QueueFromInput(State, Length);
            CheckRawBytes(State, ++State.RawBlocks, true);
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

}  // namespace zeridez
