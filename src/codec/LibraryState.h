// Helpers of the codec's compressors: library states, and the sizes the
// library is told.
//
// Making a state costs more than most blocks a fuzzer or a small input hands
// over: the library allocates a quarter of a mebibyte for an HC state and
// clears it, and the allocator under a sanitizer clears it twice more.  So
// each thread holds one HC and one fast state, made by the library at the
// thread's first use of it, lent out for the length of an operation and
// fully reset by the borrower (`Lz4ResetStreamHC`, `Lz4ResetStream`), which
// makes a used state write what a new one writes.  A thread that needs a
// second state of a kind while it holds the first gets a new one of its own.
// The held states go back to the library when their thread ends, or, for
// every thread at once, when the binding is released (which happens only
// while no worker runs).  The one-shot calls take state memory of the
// thread's own, cleared by the library at every call as its own one-shot
// calls clear theirs.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <type_traits>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Binding.h"
#include "codec/Lz4Format.h"

namespace zeridez {

// The library's sizes are int; a buffer may be larger than it can be told.
inline int Room(const TMemoryStream& Buffer, int64_t From) {
    return static_cast<int>(std::clamp<int64_t>(Buffer.Length() - From, 0, INT32_MAX));
}

// Which held state a lease borrows.
enum class EHeldKind { HC, Fast };

// The calling thread's held state of Kind for the lease's life, or a new one
// if it is lent out already.  Not reset: the borrower resets it.  The binding
// makes a state only when it can also free it.
template <EHeldKind Kind>
class TLeasedState {
public:
    using TState = std::conditional_t<Kind == EHeldKind::HC, LZ4_streamHC_t, LZ4_stream_t>;
    TLeasedState();
    ~TLeasedState();
    TLeasedState(const TLeasedState&) = delete;
    TLeasedState& operator=(const TLeasedState&) = delete;
    TState* Get() const { return State; }

private:
    TState* State = nullptr;
    bool Held = false;  // the thread's own; else made for this lease
};

using THCState = TLeasedState<EHeldKind::HC>;
using TFastState = TLeasedState<EHeldKind::Fast>;

// One library state made for an operation, freed on every way out: decode
// states, small and cheap, and whatever else is not held.
template <class TState, TState* (*Create)(), auto Free>
class TLibraryState {
public:
    TLibraryState() : State(Create()) {
        if (!State) throw std::bad_alloc();
    }
    // The binding creates a state only when it can also free it.
    ~TLibraryState() { Free(State); }
    TLibraryState(const TLibraryState&) = delete;
    TLibraryState& operator=(const TLibraryState&) = delete;
    TState* Get() const { return State; }

private:
    TState* const State;
};

using TDecodeState = TLibraryState<LZ4_streamDecode_t, Lz4CreateStreamDecode, Lz4FreeStreamDecode>;

// One block at HC Level, or fast at Acceleration, on the thread's state
// memory: the bytes of Lz4CompressHC and Lz4CompressFast.
int CompressHCOnce(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level);
int CompressFastOnce(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Acceleration);

// A fixed-output block at HC Level on the thread's state memory (the
// library resets it): Lz4CompressHCDestSize.
int CompressHCDestSizeOnce(const char* Source, char* Dest, int* SourceSize, int TargetSize, int Level);

// Gives every thread's held states back to the library; for ReleaseLz4.
void ReleaseHeldStates();

}  // namespace zeridez
