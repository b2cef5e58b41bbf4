// The all-or-error layer shared by every stream.
#include "buffers/Stream.h"

#include <limits>
#include <string>

#include "common/Errors.h"

namespace zeridez {

int64_t TStream::Seek(int64_t, TSeekOrigin) {
    throw EStreamError(std::string("Invalid stream operation ") + ClassName() + ".Seek");
}

void TStream::SetSize(int64_t NewSize) {
    if (NewSize < std::numeric_limits<int32_t>::min() || NewSize > std::numeric_limits<int32_t>::max())
        throw ERangeError();
}

// The position really moves during the measurement, so no other thread may use the stream
// meanwhile, and a stream without its own Seek throws here.
int64_t TStream::Size() {
    const int64_t Kept = Seek(0, soCurrent);
    const int64_t Result = Seek(0, soEnd);
    Seek(Kept, soBeginning);
    return Result;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    auto* Target = static_cast<uint8_t*>(Buffer);
    int32_t Done = 0;
    while (Done < Count) {
        const int32_t Got = Read(Target + Done, Count - Done);
        // A short read is retried for the remainder; only zero or a negative result ends the loop,
        // and a Count of 0 never calls Read.
        if (Got <= 0) break;
        Done += Got;
    }
    if (Done < Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    const auto* Source = static_cast<const uint8_t*>(Buffer);
    int32_t Done = 0;
    while (Done < Count) {
        const int32_t Put = Write(Source + Done, Count - Done);
        if (Put <= 0) break;
        Done += Put;
    }
    // Bytes written before the failure stay written and the position is not restored.
    if (Done < Count) throw EWriteError();
}

}  // namespace zeridez
