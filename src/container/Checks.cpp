/*
 * Computes the container's checks with zlib's CRC-32 and xxHash's XXH3. The row functions keep no
 * state, so pieces of a row can be checked apart and joined. The two hash classes each own one
 * XXH3 state, which takes bytes in order and can be read between updates without ending the run.
 * The exception classes only turn numbers into messages; comparing the checks is left to the
 * callers.
 */
#include "container/Checks.h"

#include <zlib.h>

#include <algorithm>

#include <xxhash.h>
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// On x86-64 the library picks the widest vector unit at run time.
#if defined(__x86_64__)
XXH_errorcode Update64(XXH3_state_t* State, const void* Data, size_t Length) {
    return XXH3_64bits_update_dispatch(State, Data, Length);
}
XXH_errorcode Update128(XXH3_state_t* State, const void* Data, size_t Length) {
    return XXH3_128bits_update_dispatch(State, Data, Length);
}
#else
XXH_errorcode Update64(XXH3_state_t* State, const void* Data, size_t Length) {
    return XXH3_64bits_update(State, Data, Length);
}
XXH_errorcode Update128(XXH3_state_t* State, const void* Data, size_t Length) {
    return XXH3_128bits_update(State, Data, Length);
}
#endif

// The library's allocator gives the alignment the state needs, so it must be released with
// XXH3_freeState. Its contents are unset until a reset.
XXH3_state_t* NewState() {
    XXH3_state_t* State = XXH3_createState();
    if (!State) throw std::bad_alloc();
    return State;
}

}  // namespace

uint32_t RowCheck(const uint8_t* Data, size_t Length, uint32_t Check) {
    // crc32_z takes a size_t, so a long row's length is not cut. Data must not be null even for no
    // bytes: zlib then returns 0 and the chained Check is lost.
    return static_cast<uint32_t>(crc32_z(Check, Data, Length));
}

// B must have been started from 0, not chained from A. With A over "ab", B over "c" and LengthB 1,
// the result is the row check of "abc".
uint32_t CombineRowChecks(uint32_t A, uint32_t B, int64_t LengthB) {
    return static_cast<uint32_t>(crc32_combine(A, B, static_cast<z_off_t>(LengthB)));
}

struct TRawCheck::TState {
    XXH3_state_t* Hash = NewState();
    ~TState() { XXH3_freeState(Hash); }
};

TRawCheck::TRawCheck() : FState(std::make_unique<TState>()) { Reset(); }
// Defaulted here because unique_ptr needs the complete TState to destroy it.
TRawCheck::~TRawCheck() = default;

void TRawCheck::Reset() { XXH3_64bits_reset(FState->Hash); }

void TRawCheck::Update(const uint8_t* Data, size_t Length) {
    if (Length > 0) Update64(FState->Hash, Data, Length);
}

// Hashes the field as little-endian bytes: 5 goes in as 05 00 00 00 on any host.
void TRawCheck::UpdateLength(int32_t Field) {
    uint8_t Bytes[4];
    StoreLittle<int32_t>(Bytes, Field);
    Update64(FState->Hash, Bytes, sizeof Bytes);
}

uint64_t TRawCheck::Value() const { return XXH3_64bits_digest(FState->Hash); }

struct TInputDigest::TState {
    XXH3_state_t* Hash = NewState();
    ~TState() { XXH3_freeState(Hash); }
};

TInputDigest::TInputDigest() : FState(std::make_unique<TState>()) { XXH3_128bits_reset(FState->Hash); }
TInputDigest::~TInputDigest() = default;

void TInputDigest::Update(const uint8_t* Data, size_t Length) {
    if (Length == 0) return;
    Update128(FState->Hash, Data, Length);
    FLength += static_cast<int64_t>(Length);
}

TDigest TInputDigest::Digest() const {
    XXH128_canonical_t Canonical;
    XXH128_canonicalFromHash(&Canonical, XXH3_128bits_digest(FState->Hash));
    TDigest Bytes;
    std::copy(std::begin(Canonical.digest), std::end(Canonical.digest), Bytes.begin());
    return Bytes;
}

ERowCheck::ERowCheck(int64_t Chunk, int64_t Block)
    : EFormatError("chunk " + std::to_string(Chunk) + " of block " + std::to_string(Block) +
                   " does not rebuild with this LZ4 library") {}

ERawCheck::ERawCheck(int64_t Block, bool Raw)
    : EFormatError(Raw ? "Damaged container: raw block " + std::to_string(Block) + " differs from its check"
                       : "Damaged container: the gaps of block " + std::to_string(Block) + " differ from their check") {
}

EEndRecord EEndRecord::Length(int64_t Written, int64_t Recorded) {
    return EEndRecord("Damaged container: the output has " + std::to_string(Written) + " bytes, its end record says " +
                      std::to_string(Recorded));
}

EEndRecord EEndRecord::Digest() {
    return EEndRecord("Damaged container: the output differs from the digest in its end record");
}

}  // namespace zeridez
