// Decode mode's driver: the block loop over the container.
//
// The main thread reads every block header itself and copies raw blocks
// itself.  For a stream block it reads the rows into the 4-column table, one
// at a time (the table, ready flags and row results grow only as rows
// actually arrive, so a hostile count costs nothing until its rows are
// there), checks that the block is one the pipeline can finish, sizes the
// block buffer, and hands the data area and the gaps to the tasks of
// Pipeline.cpp.  While they run it only waits; it reads the next header once
// the writer is done, so the input is read strictly front to back.
//
// A block is refused before any task starts unless every size is
// non-negative, the sizes add up to the block total, and the total is below
// 2^31: otherwise the reader would stop short of rows the workers wait for,
// or the writer would take data bytes for gaps.
#include "decoder/Decoder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "decoder/DecoderState.h"
#include "decoder/Pipeline.h"
#include "container/Container.h"
#include "common/Errors.h"

namespace zeridez {

namespace {

// Block totals must stay below this: offsets and the progress are 32-bit.
constexpr int64_t TotalLimit = int64_t{1} << 31;

void ReadRows(TDecoderState& State) {
    int64_t Sum = 0;
    for (int32_t Row = 0; Row < State.RowCount; ++Row) {
        const auto Type = static_cast<int8_t>(ReadUInt8(State.Input));
        const int32_t Size = ReadInt32(State.Input);
        if (Size < 0)
            throw EFormatError("Malformed stream block: stream " + std::to_string(Row) + " has the negative size " +
                               std::to_string(Size));
        const auto Index = static_cast<size_t>(Row);
        if (Index < State.Ready.size()) {
            State.Ready[Index] = RowPending;
            State.Results[Index] = TRowResult{};
        } else {
            State.Ready.push_back(RowPending);
            State.Results.emplace_back();
        }
        State.Table.AddRow();
        // The offset wraps like the 32-bit cell it is; a block whose sum does
        // not fit is refused below, before any offset is used.
        State.Table.SetLast(ColOffset, static_cast<uint32_t>(Sum));
        State.Table.SetLast(ColSize, static_cast<uint32_t>(Size));
        State.Table.SetLast(ColType, static_cast<uint32_t>(static_cast<int32_t>(Type)));
        Sum += Size;
    }
    State.BlockTotal = ReadInt64(State.Input);
    if (State.BlockTotal != Sum)
        throw EFormatError("Malformed stream block: total " + std::to_string(State.BlockTotal) +
                           " but the stream sizes add up to " + std::to_string(Sum));
    if (State.BlockTotal >= TotalLimit)
        throw EFormatError("Malformed stream block: total " + std::to_string(State.BlockTotal) + " is not below 2^31");
    State.DataLength = static_cast<int32_t>(State.BlockTotal);
}

void RunStreamBlock(TDecoderState& State) {
    // The buffer keeps the largest size it has had; a smaller block simply
    // uses its front part from position 0.
    if (State.BlockBuffer.Length() < State.BlockTotal) State.BlockBuffer.SetSize(State.BlockTotal);
    State.BlockBuffer.SetPosition(0);
    State.ReadProgress.store(0);
    State.Abort.store(false);

    State.Reader.SetProc([&State] { ReaderProc(State); });
    State.Reader.Run();
    State.Writer.SetProc([&State] { WriterProc(State); });
    State.Writer.Run();
    if (State.Pool.Size() > 1) {
        State.RowCounter.Reset();
        State.Pool.RunPass([&State](int32_t, TMemoryStream& Buffer) { WorkerProc(State, Buffer); });
    }
    State.Writer.WaitFor();
    State.Reader.WaitFor();
    // A failed reader aborts the writer quietly, and the writer can fail only
    // after the reader is done, so at most one of these throws.
    State.Reader.RaiseFailure();
    State.Writer.RaiseFailure();
}

}  // namespace

TDecoderState::TDecoderState(TStream& In, TStream& Out, int32_t Processors)
    : Input(In), Output(Out), Pool(Processors) {}

void Decode(TStream& Input, TStream& Output, int32_t Processors) {
    TDecoderState State(Input, Output, Processors);
    for (;;) {
        State.RowCount = ReadInt32(Input);
        // Any negative count ends the container; nothing after it is read.
        if (State.RowCount < 0) break;
        if (State.RowCount == RawBlock) {
            const int32_t Length = ReadInt32(Input);
            if (Length > 0) Output.CopyFrom(Input, Length);
            continue;
        }
        ReadRows(State);
        RunStreamBlock(State);
        State.Table.Clear();
    }
}

}  // namespace zeridez
