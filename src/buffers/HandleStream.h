// THandleStream: a stream over an operating-system file descriptor.
//
// Used for standard input and output.  Reads and writes go to the system as
// they are asked for, with no buffering of our own; a read may deliver fewer
// bytes than asked (a pipe), which is not an end.  The stream does not own its
// descriptor: destroying it leaves the descriptor open.
#pragma once

#include "buffers/Stream.h"

namespace zeridez {

class THandleStream : public TStream {
public:
    explicit THandleStream(int Handle) : FHandle(Handle) {}

    const char* ClassName() const override { return "THandleStream"; }

    // 0 only at the end of the input.  A failing read is "Stream read error":
    // taking it for the end would turn an I/O fault into a short result.
    int32_t Read(void* Buffer, int32_t Count) override;
    // 0 when the write fails; WriteBuffer turns that into "Stream write error".
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
    int FHandle;
};

}  // namespace zeridez
