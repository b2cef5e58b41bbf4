// TDecoderState: everything decode mode shares between its main thread and
// its tasks, in one place.
//
// `Decode` creates one at its start and destroys it at its end; nothing of the
// decoder is global.  The main thread fills the per-block part (table rows,
// ready flags, row results, block buffer size, data length, counters) while no
// task runs, then only waits.  While the tasks run, the table's shape, the
// block buffer's size and address, and the lengths of the per-row arrays stay
// fixed; each cell, flag and row result written then has exactly one writer
// (the row's worker), and the writer reads them only after the row's flag.
//
// Member order matters for unwinding: the tasks are declared last, so they are
// destroyed first, and each task's destructor waits for its procedure to
// return before the buffers it reads are freed.  The destructor raises the
// abort flag before that, so no procedure is left waiting for a signal that
// will never come.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "buffers/Info.h"
#include "buffers/MemoryStream.h"
#include "buffers/Stream.h"
#include "common/Task.h"
#include "common/WorkerPool.h"

namespace zeridez {

// Columns of the decoder's stream table.
enum TDecoderColumn : int32_t {
    ColOffset = 0,        // start of the row's slot in the block buffer
    ColSize = 1,          // decoded size: the length of the slot
    ColType = 2,          // chunk type, sign-extended from its byte
    ColPackedLength = 3,  // length of the recompressed stream, set by its worker
};
constexpr int32_t DecoderColumns = 4;

// Values of a row's ready flag.  Anything but RowPending is final for the
// block and is stored once, with release, after the data it announces.
enum TRowFlag : uint8_t {
    RowPending = 0,
    RowInPlace = 1,  // the recompressed stream stands in the row's own slot
    RowSpilled = 2,  // it was longer than the slot and lies in the row's spill buffer
    RowFailed = 3,   // recompression failed; the row's failure says why
};

// What a worker leaves for the writer besides the packed length: a stream
// too long for its slot (packed length bytes), or the failure that stopped it.
struct TRowResult {
    std::unique_ptr<uint8_t[]> Spill;
    std::exception_ptr Failure;
};

struct TDecoderState {
    TDecoderState(TStream& Input, TStream& Output, int32_t Processors);
    ~TDecoderState() { Abort.store(true, std::memory_order_release); }
    TDecoderState(const TDecoderState&) = delete;
    TDecoderState& operator=(const TDecoderState&) = delete;

    TStream& Input;
    TStream& Output;

    // The current block's data area; recompressed streams replace the decoded
    // ones in place.  Grows to the largest block total, never shrinks.
    TMemoryStream BlockBuffer;
    TInfo Table{DecoderColumns};
    // One flag (a TRowFlag) and one result per row; grown as rows arrive,
    // never shrunk, so they may be longer than the current block.
    std::vector<uint8_t> Ready;
    std::vector<TRowResult> Results;

    int32_t RowCount = 0;
    int64_t BlockTotal = 0;
    int32_t DataLength = 0;
    // Bytes of the data area the reader has placed in the block buffer.
    std::atomic<int32_t> ReadProgress{0};
    // Raised when the reader or writer fails (or the state unwinds): every
    // wait loop gives up on seeing it.
    std::atomic<bool> Abort{false};

    // Rows of the block, claimed by the workers one at a time.
    TClaimCounter RowCounter;

    // Last, so that they are destroyed first (see above).  With one
    // processor the writer uses the pool's buffer 0 and no worker runs.
    TWorkerPool<TMemoryStream> Pool;
    TTask Writer;
    TTask Reader;
};

}  // namespace zeridez
