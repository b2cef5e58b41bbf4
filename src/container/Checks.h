// The check values of a checked container, and the failures when one does not
// hold.
//
// A checked container (Container.h) carries three kinds of check, each made
// with the function that costs least where its bytes are checked:
//
//   row check    zlib's CRC-32 of a row's packed bytes, as the encoder found
//                them in its input (a sub-block chunk with its headers).  The
//                decoder checks each row in the worker that rebuilt it, so
//                the cost is spread over every processor; and a sub-block
//                chunk rebuilt as pieces on several workers is checked from
//                the pieces' own CRCs, joined with `CombineRowChecks`, which
//                no hash without that algebra allows.  4 bytes a row.
//   raw check    XXH3-64 of a block's raw records as they stand in the
//                container (each gap's or the raw block's 32-bit length and
//                its bytes): raw bytes pass through one thread of the
//                decoder, which XXH3 crosses at several times CRC-32's speed.
//   input digest XXH3-128 of the whole input, with its length, in the end
//                record after the end marker: it runs in the decoder's
//                writer, over every byte it writes, in order.  128 bits cost
//                XXH3 no more than 64 on long inputs, and it is stored in
//                xxHash's canonical (big-endian) form, the one `xxh128sum`
//                prints for the decoded file.
//
// The row checks catch a row the library rebuilds otherwise (another
// version, another build) and damage to the data area, the types and the
// sizes; the raw checks damage to gaps and raw blocks; the end record
// blocks lost, added or reordered, and an end marker that damage made early.
// None of these is a defence against someone who forges a container: they
// are checks against accident, not signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Errors.h"

namespace zeridez {

// Bytes of the end record: the input's length (64-bit) and its digest.
constexpr int32_t DigestSize = 16;
constexpr int32_t EndRecordSize = 8 + DigestSize;
// Bytes of a block's raw check.
constexpr int32_t RawCheckSize = 8;

using TDigest = std::array<uint8_t, DigestSize>;

// The row check of Length bytes at Data, chained from Check (0 to begin).
uint32_t RowCheck(const uint8_t* Data, size_t Length, uint32_t Check = 0);
// The row check of A's bytes followed by B's, from their checks and B's length.
uint32_t CombineRowChecks(uint32_t A, uint32_t B, int64_t LengthB);

// A block's raw check, fed in order; Reset before each block.
class TRawCheck {
public:
    TRawCheck();
    ~TRawCheck();
    TRawCheck(const TRawCheck&) = delete;
    TRawCheck& operator=(const TRawCheck&) = delete;

    void Reset();
    void Update(const uint8_t* Data, size_t Length);
    // A record's 32-bit length field as it stands in the container.
    void UpdateLength(int32_t Field);
    uint64_t Value() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The digest of a whole input and its length, fed in order.
class TInputDigest {
public:
    TInputDigest();
    ~TInputDigest();
    TInputDigest(const TInputDigest&) = delete;
    TInputDigest& operator=(const TInputDigest&) = delete;

    void Update(const uint8_t* Data, size_t Length);
    int64_t Length() const { return FLength; }
    TDigest Digest() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
    int64_t FLength = 0;
};

// Blocks and chunks are numbered as `zeridez-db stat` counts them: stream
// blocks from 1 in container order (the extension marker is none), raw
// blocks from 1 apart from them, and a stream block's chunks from 1.

// A rebuilt row whose bytes differ from its check: "chunk N of block M does
// not rebuild with this LZ4 library".  Damage to the row's decoded bytes or
// to its type reads the same, since the decoder cannot tell them apart.
class ERowCheck : public EFormatError {
public:
    ERowCheck(int64_t Chunk, int64_t Block);
};

// Raw bytes that differ from their block's raw check: of stream block Block
// ("the gaps of block M ..."), or, with Raw, of raw block Block.
class ERawCheck : public EFormatError {
public:
    ERawCheck(int64_t Block, bool Raw);
};

// An output whose length or digest differs from the end record.
class EEndRecord : public EFormatError {
public:
    using EFormatError::EFormatError;
    static EEndRecord Length(int64_t Written, int64_t Recorded);
    static EEndRecord Digest();
};

}  // namespace zeridez
