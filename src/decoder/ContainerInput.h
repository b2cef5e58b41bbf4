// TContainerInput: the decoder's one reader of the container, buffered.
//
// Row headers and gap records are a few bytes each; reading them one system
// call at a time would cost more than the rows themselves.  So small reads are
// served from a buffer, which is refilled in large reads, but never beyond the
// bytes the caller has promised belong to the container: whatever follows the
// end marker stays unread, as it would with unbuffered reads.  Large reads
// (data areas, long gaps, raw blocks) go straight to the caller's memory.
//
// Used by the reading thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "buffers/Stream.h"

namespace zeridez {

class TContainerInput {
public:
    static constexpr int32_t BufferSize = 1 << 18;

    explicit TContainerInput(TStream& Source);

    // At least Bytes bytes from the current position are the container's.
    void Promise(int64_t Bytes);
    // Called before every read from the source, which may block.
    void SetBeforeRead(std::function<void()> Hook) { BeforeRead = std::move(Hook); }

    // Each raises "Stream read error" if the source ends first.
    uint8_t ReadUInt8();
    int32_t ReadInt32();
    int64_t ReadInt64();
    void ReadInto(uint8_t* Target, int64_t Count);

private:
    // Makes Count (at most BufferSize) bytes available at Begin.
    void Fill(int32_t Count);
    int32_t SourceRead(uint8_t* Target, int32_t Count);

    TStream& Source;
    std::unique_ptr<uint8_t[]> Buffer;
    int32_t Begin = 0;
    int32_t End = 0;
    // Bytes taken from the source so far, and how far the promises reach.
    int64_t SourcePosition = 0;
    int64_t Horizon = 0;
    std::function<void()> BeforeRead;
};

}  // namespace zeridez
