// The scan's state of one database stream over a run: whether it has been
// found, and how far its chunk records have been walked.
#pragma once

#include <cstdint>

namespace zeridez {

struct TStreamWalk {
    bool Matched = false;     // found in the input; never cleared
    bool Finished = false;    // the walk has passed the last chunk record
    int64_t StreamStart = 0;  // absolute input offset of the signature
    int32_t ChunkIndex = 0;   // next chunk record to walk
};

}  // namespace zeridez
