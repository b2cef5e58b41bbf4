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
int64_t RawBlockLength(const uint8_t* Data, int64_t Available, int64_t PlainSize);

}  // namespace zeridez
