/*
 * Serves small reads from a buffer and passes the rest of long ones straight to the caller's
 * memory. Every path takes bytes from the source through one function, which keeps the count that
 * promises are measured against.
 */
#include "decoder/ContainerInput.h"

#include <algorithm>
#include <cstring>

#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

TContainerInput::TContainerInput(TStream& From) : Source(From), Buffer(new uint8_t[BufferSize]) {}

void TContainerInput::Promise(int64_t Bytes) {
    // The caller's position leaves out bytes still buffered: with 100 taken and 30 unread it is
    // 70, so promising 50 moves Horizon to 120. A shorter promise never pulls Horizon back.
    const int64_t Position = SourcePosition - (End - Begin);
    Horizon = std::max(Horizon, Position + std::max<int64_t>(Bytes, 0));
}

int32_t TContainerInput::SourceRead(uint8_t* Target, int32_t Count) {
    if (BeforeRead) BeforeRead();
    const int32_t Got = Source.Read(Target, Count);
    // A short read is fine, since the callers loop.
    if (Got <= 0) throw EReadError();
    SourcePosition += Got;
    return Got;
}

void TContainerInput::Fill(int32_t Count) {
    if (End - Begin >= Count) return;
    if (Begin > 0) {
        std::memmove(Buffer.get(), Buffer.get() + Begin, static_cast<size_t>(End - Begin));
        End -= Begin;
        Begin = 0;
    }
    while (End < Count) {
        const int64_t Promised = Horizon - SourcePosition;
        // What the caller needs is requested even without a promise: Count 4 with End 1 asks for
        // 3. Free space caps it.
        const auto Wanted = static_cast<int32_t>(std::clamp<int64_t>(Promised, Count - End, BufferSize - End));
        End += SourceRead(Buffer.get() + End, Wanted);
    }
}

uint8_t TContainerInput::ReadUInt8() {
    Fill(1);
    return Buffer[static_cast<size_t>(Begin++)];
}

int32_t TContainerInput::ReadInt32() {
    Fill(4);
    const auto Value = LoadLittle<int32_t>(Buffer.get() + Begin);
    Begin += 4;
    return Value;
}

int64_t TContainerInput::ReadInt64() {
    Fill(8);
    const auto Value = LoadLittle<int64_t>(Buffer.get() + Begin);
    Begin += 8;
    return Value;
}

void TContainerInput::ReadInto(uint8_t* Target, int64_t Count) {
    if (Count <= 0) return;
    // Short pieces gather in the buffer with the records around them.
    if (Count <= BufferSize / 4) Fill(static_cast<int32_t>(Count));
    // Buffered bytes precede the source's next ones, so they go first.
    const auto Buffered = static_cast<int32_t>(std::min<int64_t>(End - Begin, Count));
    if (Buffered > 0) std::memcpy(Target, Buffer.get() + Begin, static_cast<size_t>(Buffered));
    Begin += Buffered;
    Target += Buffered;
    Count -= Buffered;
    while (Count > 0) {
        const int32_t Got = SourceRead(Target, static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX)));
        Target += Got;
        Count -= Got;
    }
}

}  // namespace zeridez
