// Block assembly and emission.
//
// Every input byte reaches the container exactly once, raw or inside a
// decoded stream.  A step answers for the bytes of its input from the carry
// (the bytes at its start that the previous step's last stream already
// covered) up to min(its length, WindowStep), plus the rest of its own last
// stream when that stream runs past WindowStep; that rest is the next step's
// carry.  The second half of a step's input is otherwise left to the next
// step, which holds it again as its first half.
//
// The scan has already thinned the rows against the emitted end, so the rows
// of a step are in input order and never overlap, neither each other nor the
// bytes the previous step wrote.  The rows the verification rejected are
// skipped here, and their bytes go out raw.  So is a linked row whose
// previous row (in scan order, across steps: the previous chunk of its
// stream) is not kept, for the decoder would find other plain bytes before
// it than its dictionary; that is decided row by row in order, so a
// rejection runs on down a linked stream.
//
// The kept rows go out in stream blocks of at most StreamBlockLimit decoded
// bytes (a single larger row alone): count, rows, total, the decoded bytes,
// then count + 1 gaps of raw bytes from the step's input.  The last gap of a
// block that another block of the step follows is empty; the next block's
// first gap holds the bytes in between.  A step without kept
// rows writes one raw block from the carry to the step's end, or nothing when
// both are 0.
//
// Counts, rows, totals and small gaps are gathered in the staging stream and
// written out together; decoded bytes and large gaps go straight from the
// row's decoded bytes and the step's input to the output.
//
// A checked container (container/Container.h) also gets each row's check,
// which the verification worker made; each block's raw check over its
// gap records or its raw block's length and bytes, made here as they are
// written; and the digest of the input, fed here with every byte the step
// answers for in input order (a gap, the packed bytes of the row after it,
// the next gap, ...), which becomes the end record after the end marker.
#include "encoder/Emit.h"

#include <algorithm>
#include <vector>

#include "codec/Chunk.h"
#include "container/Checks.h"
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
    void EndRecord(const TInputDigest& Digest) {
        Staged([&] { WriteEndRecord(Staging, Digest.Length(), Digest.Digest()); });
    }

    // Count > 0 bytes at Data.
    void Copy(const uint8_t* Data, int64_t Count) {
        if (Count <= StagedCopy) {
            Staged([&] { Staging.WriteBuffer(Data, static_cast<int32_t>(Count)); });
            return;
        }
        Flush();
        for (int64_t Done = 0; Done < Count; Done += TStream::CopyPiece)
            Output.WriteBuffer(Data + Done, static_cast<int32_t>(std::min<int64_t>(TStream::CopyPiece, Count - Done)));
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

// The checks of a checked container as the step is written; without one,
// nothing.
class TStepChecks {
public:
    explicit TStepChecks(TEncoderState& State)
        : Raw(State.Checked ? &State.RawCheck : nullptr), Digest(State.InputDigest) {}

    bool Checked() const { return Raw != nullptr; }

    // A block begins.
    void Block() {
        if (Raw) Raw->Reset();
    }
    // A raw record (a gap, or a raw block's length and bytes) of Length input bytes at Data.
    void RawRecord(int32_t Length, const uint8_t* Data) {
        if (!Raw) return;
        Raw->UpdateLength(Length);
        if (Length > 0) {
            Raw->Update(Data, static_cast<size_t>(Length));
            Digest.Update(Data, static_cast<size_t>(Length));
        }
    }
    // A row's packed bytes, as they stood in the input.
    void Row(const uint8_t* Packed, int32_t Size) {
        if (Raw) Digest.Update(Packed, static_cast<size_t>(Size));
    }
    // The block's raw check, once its last raw record is in.
    void WriteRawCheck(TBlockWriter& Writer) {
        if (Raw) Writer.Int64(static_cast<int64_t>(Raw->Value()));
    }

private:
    TRawCheck* Raw;
    TInputDigest& Digest;
};

}  // namespace

void EmitStep(TEncoderState& State, const TEncodeStep& Step) {
    TBlockWriter Writer(State);
    TStepChecks Checks(State);
    std::vector<const TStepRow*> Kept;
    for (const TStepRow& Row : Step.Rows) {
        const bool Keep = Row.Type != ChunkRejected && (!Row.Linked || State.LastRowKept);
        if (Keep) Kept.push_back(&Row);
        State.LastRowKept = Keep;
    }
    const uint8_t* Input = Step.Memory();
    const auto StepEnd = static_cast<int32_t>(std::min<int64_t>(Step.Length, WindowStep));

    if (Kept.empty()) {
        if (State.Carry != 0 || StepEnd != 0) {
            const int32_t Length = std::max(StepEnd - State.Carry, 0);
            Writer.Int32(RawBlock);
            Writer.Int32(Length);
            if (Length > 0) Writer.Copy(Input + State.Carry, Length);
            Checks.Block();
            Checks.RawRecord(Length, Input + State.Carry);
            Checks.WriteRawCheck(Writer);
            State.Carry = 0;
        }
        Writer.Flush();
        return;
    }

    const auto Rows = static_cast<int32_t>(Kept.size());
    int32_t BlockStart = 0;
    int32_t BlockEnd = 0;
    int32_t Written = State.Carry;
    while (BlockEnd < Rows) {
        int64_t Total = 0;
        for (int32_t Row = BlockStart; Row < Rows; ++Row) {
            const int32_t Size = Kept[static_cast<size_t>(Row)]->UnpackedSize;
            if (Total == 0 && Size > StreamBlockLimit) {
                ++BlockEnd;  // a row larger than a block goes alone
                break;
            }
            if (Total + Size > StreamBlockLimit) break;
            Total += Size;
            ++BlockEnd;
        }

        Writer.Int32(BlockEnd - BlockStart);
        Total = 0;
        for (int32_t Row = BlockStart; Row < BlockEnd; ++Row) {
            const int32_t Size = Kept[static_cast<size_t>(Row)]->UnpackedSize;
            const TTypeCode Type = Kept[static_cast<size_t>(Row)]->Type;
            if (Escaped(Type)) Writer.UInt8(EscapeType);
            Writer.UInt8(static_cast<uint8_t>(Type & 0xFF));
            Writer.Int32(Size);
            if (Checks.Checked()) Writer.Int32(static_cast<int32_t>(Kept[static_cast<size_t>(Row)]->Check));
            Total += Size;
        }
        Writer.Int64(Total);
        for (int32_t Row = BlockStart; Row < BlockEnd; ++Row) {
            const int32_t Size = Kept[static_cast<size_t>(Row)]->UnpackedSize;
            if (Size > 0) Writer.Copy(Kept[static_cast<size_t>(Row)]->Decoded.get(), Size);
        }

        Checks.Block();
        for (int32_t Gap = BlockStart; Gap <= BlockEnd; ++Gap) {
            int32_t Length;
            if (Gap < Rows && Gap == BlockEnd)
                Length = 0;  // another block of this step follows
            else if (Gap == Rows)
                Length = State.Carry > 0 ? 0 : StepEnd - Written;
            else
                Length = static_cast<int32_t>(Kept[static_cast<size_t>(Gap)]->InputOffset) - Written;
            const int32_t Clamped = std::max(Length, 0);
            Writer.Int32(Clamped);
            if (Clamped > 0) Writer.Copy(Input + Written, Clamped);
            Checks.RawRecord(Clamped, Input + Written);
            if (Gap < BlockEnd) {
                const TStepRow& Row = *Kept[static_cast<size_t>(Gap)];
                Checks.Row(Input + Row.InputOffset, Row.PackedSize);
                Written += Row.PackedSize + Length;
                // The carry is known before the step's final gap, which it empties.
                if (Gap + 1 == Rows) State.Carry = std::max(0, Written - WindowStep);
            }
        }
        Checks.WriteRawCheck(Writer);
        BlockStart = BlockEnd;
    }
    Writer.Flush();
}

void EmitEndMarker(TEncoderState& State) {
    TBlockWriter Writer(State);
    Writer.Int32(EndMarker);
    if (State.Checked) Writer.EndRecord(State.InputDigest);
    Writer.Flush();
}

}  // namespace zeridez
