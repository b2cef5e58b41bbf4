// TStream: the byte-stream base that every stream of the program derives from.
//
// A stream has a 64-bit position and size built on the virtual `Seek` and
// `SetSize`, a raw `Read` and `Write` that may transfer fewer bytes than asked,
// and on top of them the all-or-error operations the rest of the program uses:
// `ReadBuffer` and `WriteBuffer` turn a short transfer into "Stream read error"
// or "Stream write error", and `CopyFrom` moves bytes between two streams in
// pieces of `CopyPiece` bytes.  Concrete streams: THandleStream (a file descriptor),
// TMemoryStream (growable, owned storage), TCustomMemoryStreamEx and
// TMemoryStreamEx (fixed memory owned by someone else).
#pragma once

#include <cstdint>

namespace zeridez {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The position a seek of Offset from Origin gives a stream that stands at
// Position and holds Size bytes; memory streams take it as it is.
inline int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, TSeekOrigin Origin) {
    return Origin == soBeginning ? Offset : Origin == soCurrent ? Position + Offset : Size + Offset;
}

class TStream {
public:
    // The piece size of `CopyFrom`.
    static constexpr int32_t CopyPiece = 131072;

    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    virtual const char* ClassName() const { return "TStream"; }

    // Transfer up to Count bytes; the result is the number moved, 0 at the end.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;

    // The base cannot seek: "Invalid stream operation <class>.Seek".
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin);
    // The base accepts any size in the 32-bit range and does nothing with it.
    virtual void SetSize(int64_t NewSize);

    // Bytes that lie contiguously in memory from the position on, so that a
    // copy can write them straight out instead of staging them.  Streams that
    // do not live in memory answer nullptr.  Reading through this pointer does
    // not move the position.
    virtual const uint8_t* Contiguous(int64_t& Available);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t NewPosition) { Seek(NewPosition, soBeginning); }
    // Measured by seeking to the end and back; the position stays.
    int64_t Size();

    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);

    // Count > 0: exactly Count bytes from Source's position, or "Stream read
    // error" once Source runs dry (the whole pieces before stay written).
    // Count = 0: all of Source from its start.  Count < 0: nothing.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

}  // namespace zeridez
