// Block assembly and emission.
//
// Every input byte reaches the container exactly once, raw or inside a
// decoded stream.  A step answers for the bytes of view 0 from the carry (the
// bytes at its start that the previous step's last stream already covered) up
// to min(size of view 0, WindowStep), plus the rest of its own last stream
// when that stream runs past WindowStep; that rest is the next step's carry.
// The upper half of view 0 is otherwise left to the next step, which sees it
// again as its lower half.
//
// Rows are first thinned against the emitted end, the absolute end of the last
// row kept over the whole run: a row that begins before it is dropped, so the
// rows left are in input order and never overlap, neither each other nor the
// bytes the previous step wrote.  The emitted end also counts rows that the
// verification rejects afterwards, whose bytes then go out raw.
//
// The kept rows go out in batches of at most BatchLimit decoded bytes (a
// single larger row alone), one stream block each: count, rows, total, the
// decoded bytes from the scratch stream, then count + 1 gaps of raw bytes
// from view 0.  The last gap of a batch that another batch of the step
// follows is empty; the next batch's first gap holds the bytes in between.
// A step without rows writes one raw block from the carry to the step's end,
// or nothing when both are 0.
//
// Counts, rows, totals and small gaps are gathered in the staging stream and
// written out together; decoded bytes and large gaps are copied straight from
// the scratch stream and view 0 to the output.  Everything a step writes is
// out before the next step reads more input.
#include "encoder/Emit.h"

#include <algorithm>

#include "codec/Chunk.h"
#include "container/Container.h"

namespace zeridez {

namespace {

// Copies up to this many bytes go through the staging stream.
constexpr int64_t StagedCopy = 0x10000;
// Staged bytes are written out once they reach this many.
constexpr int64_t StagingFlush = 0x40000;

class TBlockWriter {
public:
    explicit TBlockWriter(TEncoderState& State) : Output(State.Output), Staging(State.Staging) {
        Staging.SetPosition(0);
    }

    void Int32(int32_t Value) {
        Staged([&] { WriteInt32(Staging, Value); });
    }
    void Int64(int64_t Value) {
        Staged([&] { WriteInt64(Staging, Value); });
    }
    void UInt8(uint8_t Value) {
        Staged([&] { WriteUInt8(Staging, Value); });
    }

    // Count > 0 bytes of Source from Position.
    void Copy(TStream& Source, int64_t Position, int64_t Count) {
        Source.SetPosition(Position);
        if (Count <= StagedCopy) {
            Staged([&] { Staging.CopyFrom(Source, Count); });
        } else {
            Flush();
            Output.CopyFrom(Source, Count);
        }
    }

    void Flush() {
        const int64_t Length = Staging.Position();
        if (Length == 0) return;
        Output.WriteBuffer(Staging.Memory(), static_cast<int32_t>(Length));
        Staging.SetPosition(0);
    }

private:
    template <typename TAppend>
    void Staged(TAppend Append) {
        Append();
        if (Staging.Position() >= StagingFlush) Flush();
    }

    TStream& Output;
    TMemoryStream& Staging;
};

// Keeps the rows for which Keep holds, in order, as deleting the others from
// the last to the first would, but in one pass.
template <typename TKeep>
void KeepRows(TInfo& Table, TKeep Keep) {
    int32_t Kept = 0;
    for (int32_t Row = 0; Row < Table.RowCount; ++Row) {
        if (!Keep(Row)) continue;
        if (Kept != Row)
            for (int32_t Column = 0; Column < Table.ColCount; ++Column)
                Table.SetCell(Kept, Column, Table.GetCell(Row, Column));
        ++Kept;
    }
    while (Table.RowCount > Kept) Table.DropLast();
}

int32_t Cell(const TInfo& Table, int32_t Row, int32_t Column) {
    return static_cast<int32_t>(Table.GetCell(Row, Column));
}

}  // namespace

void RemoveOverlaps(TEncoderState& State) {
    TInfo& Table = State.Table;
    const int64_t ViewOffset = State.ViewOffset();
    for (int32_t Row = 0; Row < Table.RowCount; ++Row) {
        const int64_t Start = ViewOffset + Table.GetCell(Row, ColInputOffset);
        if (State.EmittedEnd > Start)
            Table.SetCell(Row, ColOverlap, 1);
        else
            State.EmittedEnd = Start + Table.GetCell(Row, ColPackedSize);
    }
    KeepRows(Table, [&](int32_t Row) { return Table.GetCell(Row, ColOverlap) != 1; });
}

void RemoveRejected(TEncoderState& State) {
    TInfo& Table = State.Table;
    KeepRows(Table, [&](int32_t Row) { return Table.GetCell(Row, ColType) != ChunkRejected; });
}

void EmitStep(TEncoderState& State) {
    TBlockWriter Writer(State);
    TInfo& Table = State.Table;
    TMemoryStreamEx& View = State.View();
    const auto StepEnd = static_cast<int32_t>(std::min<int64_t>(View.Length(), WindowStep));

    if (Table.RowCount == 0) {
        if (State.Carry != 0 || StepEnd != 0) {
            const int32_t Length = std::max(StepEnd - State.Carry, 0);
            Writer.Int32(RawBlock);
            Writer.Int32(Length);
            if (Length > 0) Writer.Copy(View, State.Carry, Length);
            State.Carry = 0;
        }
        Writer.Flush();
        return;
    }

    const int32_t Rows = Table.RowCount;
    int32_t BatchStart = 0;
    int32_t BatchEnd = 0;
    int32_t Written = State.Carry;
    while (BatchEnd < Rows) {
        int64_t Total = 0;
        for (int32_t Row = BatchStart; Row < Rows; ++Row) {
            const int32_t Size = Cell(Table, Row, ColUnpackedSize);
            if (Total == 0 && Size > BatchLimit) {
                ++BatchEnd;  // a row larger than a batch goes alone
                break;
            }
            if (Total + Size > BatchLimit) break;
            Total += Size;
            ++BatchEnd;
        }

        Writer.Int32(BatchEnd - BatchStart);
        Total = 0;
        for (int32_t Row = BatchStart; Row < BatchEnd; ++Row) {
            const int32_t Size = Cell(Table, Row, ColUnpackedSize);
            Writer.UInt8(static_cast<uint8_t>(Table.GetCell(Row, ColType)));
            Writer.Int32(Size);
            Total += Size;
        }
        Writer.Int64(Total);
        for (int32_t Row = BatchStart; Row < BatchEnd; ++Row) {
            const int32_t Size = Cell(Table, Row, ColUnpackedSize);
            if (Size > 0) Writer.Copy(*State.Scratch, Table.GetCell(Row, ColDecodedOffset), Size);
        }

        for (int32_t Gap = BatchStart; Gap <= BatchEnd; ++Gap) {
            int32_t Length;
            if (Gap < Rows && Gap == BatchEnd)
                Length = 0;  // another batch of this step follows
            else if (Gap == Rows)
                Length = State.Carry > 0 ? 0 : StepEnd - Written;
            else
                Length = Cell(Table, Gap, ColInputOffset) - Written;
            const int32_t Clamped = std::max(Length, 0);
            Writer.Int32(Clamped);
            if (Clamped > 0) Writer.Copy(View, Written, Clamped);
            if (Gap < BatchEnd) {
                Written += Cell(Table, Gap, ColPackedSize) + Length;
                // The carry is known before the step's final gap, which it empties.
                if (Gap + 1 == Rows) State.Carry = std::max(0, Written - WindowStep);
            }
        }
        BatchStart = BatchEnd;
    }
    Writer.Flush();
}

void ResetStep(TEncoderState& State) {
    State.Scratch->SetPosition(0);
    State.Table.Clear();
}

void EmitEndMarker(TEncoderState& State) {
    TBlockWriter Writer(State);
    Writer.Int32(EndMarker);
    Writer.Flush();
}

}  // namespace zeridez
