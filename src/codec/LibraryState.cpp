// The held library states (LibraryState.h): one set per thread, each set in
// a registry so that the binding's release can give every state back.
//
// A thread's set is made at its first lease and registers itself; it frees
// its states and leaves the registry when the thread ends.  The registry's
// lock guards the list and the state pointers against the release; the lent
// marks are the thread's alone.
#include "codec/LibraryState.h"

#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zeridez {

namespace {

struct THeldSet {
    THeldSet();
    ~THeldSet();
    THeldSet(const THeldSet&) = delete;
    THeldSet& operator=(const THeldSet&) = delete;
    // Under the registry's lock.
    void Free();

    LZ4_streamHC_t* HC = nullptr;
    LZ4_stream_t* Fast = nullptr;
    bool HCLent = false;
    bool FastLent = false;
    // The one-shot calls' state memory, ours to free.
    void* OneShot = nullptr;
    size_t OneShotSize = 0;
};

// Never destroyed: the sets of threads that end after static destruction
// still leave it.
std::mutex& RegistryLock() {
    static auto* Lock = new std::mutex();
    return *Lock;
}
std::vector<THeldSet*>& Registry() {
    static auto* Sets = new std::vector<THeldSet*>();
    return *Sets;
}

THeldSet::THeldSet() {
    std::lock_guard<std::mutex> Guard(RegistryLock());
    Registry().push_back(this);
}

THeldSet::~THeldSet() {
    std::lock_guard<std::mutex> Guard(RegistryLock());
    Free();
    std::erase(Registry(), this);
    std::free(OneShot);
}

void THeldSet::Free() {
    // The library that made them is still bound: a release frees them first.
    try {
        if (HC) Lz4FreeStreamHC(HC);
        if (Fast) Lz4FreeStream(Fast);
    } catch (...) {
    }
    HC = nullptr;
    Fast = nullptr;
}

THeldSet& ThreadSet() {
    thread_local THeldSet Set;
    return Set;
}

template <EHeldKind Kind>
auto& Slot(THeldSet& Set) {
    if constexpr (Kind == EHeldKind::HC)
        return Set.HC;
    else
        return Set.Fast;
}

template <EHeldKind Kind>
bool& Lent(THeldSet& Set) {
    return Kind == EHeldKind::HC ? Set.HCLent : Set.FastLent;
}

template <EHeldKind Kind>
auto* Make() {
    if constexpr (Kind == EHeldKind::HC)
        return Lz4CreateStreamHC();
    else
        return Lz4CreateStream();
}

template <class TState>
void Release(TState* State) {
    if constexpr (std::is_same_v<TState, LZ4_streamHC_t>)
        Lz4FreeStreamHC(State);
    else
        Lz4FreeStream(State);
}

void* OneShotMemory(int Size) {
    THeldSet& Set = ThreadSet();
    if (Size <= 0) throw std::bad_alloc();
    if (Set.OneShotSize < static_cast<size_t>(Size)) {
        std::free(Set.OneShot);
        Set.OneShotSize = 0;
        // malloc's alignment is more than the library asks of a state.
        Set.OneShot = std::malloc(static_cast<size_t>(Size));
        if (!Set.OneShot) throw std::bad_alloc();
        Set.OneShotSize = static_cast<size_t>(Size);
    }
    return Set.OneShot;
}

}  // namespace

template <EHeldKind Kind>
TLeasedState<Kind>::TLeasedState() {
    THeldSet& Set = ThreadSet();
    if (!Lent<Kind>(Set)) {
        auto*& Own = Slot<Kind>(Set);
        if (!Own) {
            TState* Made = Make<Kind>();
            if (!Made) throw std::bad_alloc();
            std::lock_guard<std::mutex> Guard(RegistryLock());
            Own = Made;
        }
        State = Own;
        Held = true;
        Lent<Kind>(Set) = true;
        return;
    }
    State = Make<Kind>();
    if (!State) throw std::bad_alloc();
}

template <EHeldKind Kind>
TLeasedState<Kind>::~TLeasedState() {
    if (Held)
        Lent<Kind>(ThreadSet()) = false;
    else
        Release(State);
}

template class TLeasedState<EHeldKind::HC>;
template class TLeasedState<EHeldKind::Fast>;

int CompressHCOnce(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level) {
    return Lz4CompressHCExtState(OneShotMemory(Lz4SizeofStateHC()), Source, Dest, SourceSize, DestCapacity, Level);
}

int CompressFastOnce(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Acceleration) {
    return Lz4CompressFastExtState(OneShotMemory(Lz4SizeofState()), Source, Dest, SourceSize, DestCapacity,
                                   Acceleration);
}

int CompressHCDestSizeOnce(const char* Source, char* Dest, int* SourceSize, int TargetSize, int Level) {
    return Lz4CompressHCDestSize(OneShotMemory(Lz4SizeofStateHC()), Source, Dest, SourceSize, TargetSize, Level);
}

void ReleaseHeldStates() {
    std::lock_guard<std::mutex> Guard(RegistryLock());
    for (THeldSet* Set : Registry()) Set->Free();
}

}  // namespace zeridez
