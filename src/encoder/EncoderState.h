// The encoder's whole state, one instance per run, owned by `Encode`.
//
// Everything the scan, the verification workers and the emission need lives
// here and nowhere else; task procedures capture a reference to it.  The
// constructor creates the objects in start-up order (scratch stream, input
// window, stream table, worker pool); the database is loaded into it right
// after.  `ReleasePool` and `ReleaseWindow` free the run's objects in the
// order the end of a run needs; whatever is left goes with the destructor,
// tasks first, so no worker outlives the buffers it writes.
//
// Threads: the main thread owns every field.  Worker tasks run only inside a
// pass (the candidate filter of the scan, the verification of a step's rows);
// during a pass the table's shape, the scratch stream and view 0 stay fixed,
// and a worker writes only its own per-worker buffer, the type cells of the
// rows it claimed, and the candidate words of the segments it claimed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffers/DataStore.h"
#include "buffers/Info.h"
#include "buffers/MemoryStream.h"
#include "buffers/Stream.h"
#include "database/Database.h"
#include "common/WorkerPool.h"
#include "encoder/SignatureIndex.h"

namespace zeridez {

// Input bytes per window step; a raw block holds at most this many.
constexpr int32_t WindowStep = 0x4000000;
// Decoded bytes per stream block, unless a single stream is larger.
constexpr int32_t BatchLimit = 0x10000000;

// Columns of the encoder's stream table, one row per decoded chunk of a step.
enum TEncoderColumn : int32_t {
    ColInputOffset = 0,    // first packed byte, from the start of view 0 (at most WindowStep)
    ColDecodedOffset = 1,  // where the decoded bytes begin in the scratch stream
    ColPackedSize = 2,     // input bytes the chunk occupies
    ColUnpackedSize = 3,   // decoded bytes
    ColChunkCrc = 4,       // chunk CRC of the packed bytes in the input
    ColType = 5,           // the record's chunk type; 0 once the verification rejects the row
    ColOverlap = 6,        // 1 when the row starts before the end of an earlier row
    EncoderColumns = 7
};

// The scratch stream holds one step's decoded bytes and the decoded offset is
// a 32-bit cell: a chunk whose bytes would end past this gets no row.
constexpr int64_t DecodedLimit = int64_t{1} << 32;

struct TEncoderState {
    TEncoderState(TStream& Input, TStream& Output, int32_t Processors);
    ~TEncoderState();
    TEncoderState(const TEncoderState&) = delete;
    TEncoderState& operator=(const TEncoderState&) = delete;

    // Frees the input window, then the scratch stream.
    void ReleaseWindow();

    TMemoryStreamEx& View() { return Window->View(0); }
    int64_t ViewOffset() const { return Window->Offset(0); }

    TStream& Input;
    TStream& Output;

    std::unique_ptr<TMemoryStream> Scratch;
    std::unique_ptr<TDataStore> Window;
    TInfo Table{EncoderColumns};
    // Small container records gather here and go out in one write; bulk data
    // goes straight from the window or the scratch stream to the output.
    TMemoryStream Staging;

    // Rows of the verification pass, claimed one at a time.
    TClaimCounter RowCounter;

    TDatabase Database;
    TSignatureIndex Index;
    // The streams that take part in the search, grouped by their whole
    // signature, each group in database order: a position that passes the
    // index costs one hash and one compare, however many streams share
    // its first bytes.  The keys point into Database, which no longer moves.
    std::unordered_map<std::string_view, std::vector<int32_t>> SignatureGroups;

    // Scan of the current step.
    uint32_t ScanPosition = 0;
    uint32_t ScanLimit = 0;
    // Positions below this can hold a whole signature inside view 0.
    uint32_t SearchEnd = 0;
    // Index in Database of the stream being followed, -1 for none; kept
    // from one step to the next.
    int32_t CurrentStream = -1;

    // Candidate positions of the current step, one bit per position from
    // word CandidateFirstWord up to CandidateEndWord (words of 64 positions
    // from the start of view 0).  Filled by the filter pass the first time a
    // step searches.
    std::unique_ptr<uint64_t[]> CandidateWords;
    int64_t CandidateFirstWord = 0;
    int64_t CandidateEndWord = 0;
    bool CandidatesReady = false;
    TClaimCounter SegmentCounter;

    // Absolute end of the last row the overlap test kept, over the run.
    int64_t EmittedEnd = 0;
    // Bytes at the start of the next step's view 0 that this step's last
    // written stream already covers.
    int32_t Carry = 0;

    // A chunk whose decoded bytes would end past this in the scratch stream
    // gets no row.  Tests lower it to reach the limit with small data.
    int64_t ScratchLimit = DecodedLimit;

    // Per-worker buffer w belongs to worker w during a pass; buffer 0 is
    // also the scan's decode buffer (the scan runs while no worker does).
    // Declared last so that it goes first: no task runs past the buffers.
    TWorkerPool<TMemoryStream> Pool;
};

}  // namespace zeridez
