// TMemoryStream: a growable stream over storage it owns.
//
// The content is one contiguous block whose address may change whenever the
// storage grows.  Writing past the end grows size and storage; setting the
// size makes room for at least that many bytes and keeps the content up to the
// smaller size; setting the position never touches size or storage, so
// rewinding and writing again reuses the storage.  Storage only grows, and it
// is never zero-filled: bytes past what was written are whatever the memory
// held.  Running out of memory raises std::bad_alloc.
//
// Scratch stream, block buffer and per-worker buffers are of this class.
#pragma once

#include <cstdint>

#include "buffers/Stream.h"

namespace zeridez {

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    const char* ClassName() const override { return "TMemoryStream"; }

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    uint8_t* Memory() const { return FMemory; }
    // Cheap accessors for the hot paths; same values as Size() and Position().
    int64_t Length() const { return FSize; }
    // Bytes of storage held, which may be more than the size.
    int64_t Capacity() const { return FCapacity; }
    // Hands the storage over, cut to its first Keep bytes (at most the
    // capacity): the caller frees it with std::free.  The stream is left
    // empty, without storage.  Null where there is no storage or Keep is 0.
    uint8_t* Release(int64_t Keep);

private:
    void Reserve(int64_t Needed, bool Exact);

    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

}  // namespace zeridez
