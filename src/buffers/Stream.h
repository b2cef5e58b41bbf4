// TStream: the byte-stream base that every stream of the program derives from.
//
// A stream has a 64-bit position and size built on the virtual `Seek` and
// `SetSize`, a raw `Read` and `Write` that may transfer fewer bytes than asked,
// and on top of them the all-or-error operations the rest of the program uses:
// `ReadBuffer` and `WriteBuffer` turn a short transfer into "Stream read error"
// or "Stream write error".  Concrete streams: THandleStream (a file
// descriptor) and TMemoryStream (growable, owned storage).
#pragma once

#include <cstdint>

namespace zeridez {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    // Long runs of bytes go out in writes of at most this many.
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

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t NewPosition) { Seek(NewPosition, soBeginning); }
    // Measured by seeking to the end and back; the position stays.
    int64_t Size();

    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
};

}  // namespace zeridez
