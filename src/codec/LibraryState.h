// Helpers of the codec's compressors: library states owned for the length of
// an operation, and the sizes the library is told.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Binding.h"

namespace zeridez {

// The library's sizes are int; a buffer may be larger than it can be told.
inline int Room(const TMemoryStream& Buffer, int64_t From) {
    return static_cast<int>(std::clamp<int64_t>(Buffer.Length() - From, 0, INT32_MAX));
}

// Worst-case packed size of one block of Count plain bytes; 0 past the
// library's limit.
inline int64_t CompressBound(int64_t Count) { return LZ4_COMPRESSBOUND(Count); }

// One library state, freed on every way out.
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

using THCState = TLibraryState<LZ4_streamHC_t, Lz4CreateStreamHC, Lz4FreeStreamHC>;
using TFastState = TLibraryState<LZ4_stream_t, Lz4CreateStream, Lz4FreeStream>;
using TDecodeState = TLibraryState<LZ4_streamDecode_t, Lz4CreateStreamDecode, Lz4FreeStreamDecode>;

}  // namespace zeridez
