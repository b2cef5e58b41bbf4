// The procedures of decode mode, the limits they keep, and the few calls
// that cross between them.  Pipeline.cpp explains how they hand the
// container to one another; Reader.cpp, Workers.cpp and Writer.cpp hold
// them.
#pragma once

#include <cstdint>

#include "codec/Setting.h"
#include "decoder/DecoderState.h"

namespace zeridez {

// Bytes in flight: this, plus BlockMultiple times the largest stream block in
// flight.
constexpr int64_t FixedBudget = int64_t{256} << 20;
constexpr int64_t BlockMultiple = 2;
// Of which at most this much may wait in the byte queue.
constexpr int64_t QueueLimit = int64_t{64} << 20;
// Bookkeeping counted per row of a block in flight: its size, type and packed
// length, and room for a result longer than its slot.
constexpr int64_t RowCharge = 40;
// Bytes per page of the byte queue.
constexpr int32_t PageSize = 1 << 20;

// Thrown inside the reader when the writer has failed; not a failure itself.
struct TReaderStopped {};

// Reads the whole container, handing blocks, rows and bytes on (the calling
// thread).  Errors of the container itself are thrown.
void ReadContainer(TDecoderState& State);
// Writes everything in container order (the writer thread).
void WriterProc(TDecoderState& State);
// Recompresses ready batches, largest first (one per pool task).
void WorkerProc(TDecoderState& State, TWorkerScratch& Scratch);

// The setting that rebuilds row Row of the block, by its type: as in an
// unmarked container, or as the extended types name it.
TSetting RowSetting(const TStreamBlock& Block, int32_t Row);
// Bytes of the row before it (the stream block before's last row, for row 0)
// that row Row is rebuilt after: up to a dictionary's for a linked row, none
// for any other.
int32_t RowDictionarySize(const TStreamBlock& Block, int32_t Row);

// Ends reading: the writer takes what there is and then returns.
void FinishReading(TDecoderState& State);
// Ends the workers once the writer is done.
void StopWorkers(TDecoderState& State);
// Wakes everyone to give up, as after a failure.
void AbortAll(TDecoderState& State);

// Wakes as many idle workers as there are ready batches that no woken worker
// will take yet (the reader after queueing, a worker after taking one).
void WakeWorkersFor(TDecoderState& State, TLocked& Locked);
// A page of the byte queue that the writer is done with (or the reader
// could not fill), given back to both budgets.
void ReturnPage(TDecoderState& State);

}  // namespace zeridez
