// Where a raw LZ4 block ends, from the plain size stated before it.
//
// A raw block carries no length of its own: it ends where its decode reaches
// the plain size that precedes it.  The walk reads the block's sequences
// without writing any plain byte, so it costs a few operations per sequence
// and no memory, and it turns down what liblz4's compressor never writes: a
// match before the block's start (no dictionary), a match that leaves fewer
// than the last literals or starts in the last MatchFindLimit plain bytes,
// a last token with a match length, or a block longer than the bound of its
// plain size.  What it accepts the decode and the verification still judge.
//
// A walk costs at most the bound of its size, and one that fails may have
// walked far: bytes built as one long run of valid sequences make a walk
// from every position in them cross the rest of the run.  So its callers
// count what their failed walks cost against a budget in proportion to the
// file (TWalkBudget), which keeps the search linear whatever the bytes.
#pragma once

#include <cstdint>

namespace zeridez {

// Plain bytes before a block's end in which no match may start (lz4's
// MFLIMIT).
constexpr int64_t MatchFindLimit = 12;

// The packed length of the raw block at Data, Available bytes readable
// there, that decodes to exactly PlainSize bytes (1 to UINT32_MAX, past
// what the library takes, so that a reader can tell such a block apart);
// -1 if its sequences cannot.
// Walked, if given, gets the bytes the walk read, found or not.
int64_t RawBlockLength(const uint8_t* Data, int64_t Available, int64_t PlainSize, int64_t* Walked = nullptr);

// What a reader's failed walks may cost in one file: WalkBytesPerByte for
// each of its bytes, and at least MinWalkBudget.  Past it the reader stops
// and says where.
constexpr int64_t WalkBytesPerByte = 16;
constexpr int64_t MinWalkBudget = int64_t{1} << 20;

class TWalkBudget {
public:
    explicit TWalkBudget(int64_t FileSize) : FLeft(FileSize * WalkBytesPerByte + MinWalkBudget) {}
    // The walk of a candidate at Position through RawBlockLength; a failed
    // walk's cost comes off the budget, and the walk that spends the last
    // of it marks the reader spent from Position on.
    int64_t Walk(int64_t Position, const uint8_t* Data, int64_t Available, int64_t PlainSize);
    bool Spent() const { return FStoppedAt >= 0; }
    int64_t StoppedAt() const { return FStoppedAt; }

private:
    int64_t FLeft;
    int64_t FStoppedAt = -1;
};

}  // namespace zeridez
