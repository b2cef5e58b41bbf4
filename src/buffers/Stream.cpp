// The all-or-error layer shared by every stream.  The staging buffer of
// `CopyFrom` is one per thread and lives for the thread, so that copying a
// gap never allocates; memory sources skip it and are written out directly.
#include "buffers/Stream.h"

#include <algorithm>
#include <limits>
#include <memory>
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

const uint8_t* TStream::Contiguous(int64_t& Available) {
    Available = 0;
    return nullptr;
}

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
    if (Done < Count) throw EWriteError();
}

namespace {

uint8_t* StagingBuffer() {
    thread_local std::unique_ptr<uint8_t[]> Buffer(new uint8_t[TStream::CopyPiece]);
    return Buffer.get();
}

}  // namespace

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count < 0) return 0;
    const bool Whole = Count == 0;
    if (Whole) Source.SetPosition(0);
    int64_t Copied = 0;
    for (;;) {
        int32_t Piece = CopyPiece;
        if (!Whole) {
            if (Copied >= Count) break;
            Piece = static_cast<int32_t>(std::min<int64_t>(CopyPiece, Count - Copied));
        }
        int64_t Available = 0;
        if (const uint8_t* Direct = Source.Contiguous(Available)) {
            // Same outcome as ReadBuffer followed by WriteBuffer, without the staging copy.
            const int32_t Got = static_cast<int32_t>(std::min<int64_t>(Piece, Available));
            if (Got < Piece && !Whole) {
                Source.Seek(Got, soCurrent);
                throw EReadError();
            }
            WriteBuffer(Direct, Got);
            Source.Seek(Got, soCurrent);
            Copied += Got;
            if (Got < Piece) break;
            continue;
        }
        uint8_t* Staging = StagingBuffer();
        if (Whole) {
            const int32_t Got = Source.Read(Staging, Piece);
            if (Got > 0) {
                WriteBuffer(Staging, Got);
                Copied += Got;
            }
            if (Got < Piece) break;
        } else {
            Source.ReadBuffer(Staging, Piece);
            WriteBuffer(Staging, Piece);
            Copied += Piece;
        }
    }
    return Copied;
}

}  // namespace zeridez
