// A stand-in for liblz4 with every entry point the codecs call except the three
// that free library states; each one forwards to the real library.  Bound in
// place of liblz4, it shows that no state is created that cannot be freed.
#include <dlfcn.h>

#include <lz4.h>
#include <lz4hc.h>

namespace {

// Stands between the codecs and liblz4: an exported function here passes its arguments on
// unchanged and returns what the real function of that name returns. FORWARD asks Real for that
// function's address on the first call and keeps it in a static local, so later calls go straight
// to the target.
template <class TFunction>
TFunction Real(const char* Name) {
    // The static belongs to one instantiation, so functions of the same type, such as
    // LZ4_sizeofState and LZ4_sizeofStateHC, share one dlopen. The handle is never closed, which
    // keeps the stored addresses valid.
    static void* const Library = dlopen("liblz4.so.1", RTLD_NOW | RTLD_LOCAL);
    // Searching through the library's own handle finds the real function; finding the one defined
    // here instead would make it call itself without end.
    return reinterpret_cast<TFunction>(dlsym(Library, Name));
}

}  // namespace

// One name gives both the type, taken from the LZ4 header's declaration, and the string to look
// up, so the two cannot drift apart.
#define FORWARD(Name) static const auto Target = Real<decltype(&::Name)>(#Name)

extern "C" {

int LZ4_decompress_safe(const char* Source, char* Dest, int CompressedSize, int DestCapacity) {
    FORWARD(LZ4_decompress_safe);
    return Target(Source, Dest, CompressedSize, DestCapacity);
}

int LZ4_compress_HC(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level) {
    FORWARD(LZ4_compress_HC);
    return Target(Source, Dest, SourceSize, DestCapacity, Level);
}

// The caller allocates the state by this size, so it has to come from the same library that later
// fills the state in LZ4_compress_HC_extStateHC.
int LZ4_sizeofStateHC() {
    FORWARD(LZ4_sizeofStateHC);
    return Target();
}

int LZ4_compress_HC_extStateHC(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                               int Level) {
    FORWARD(LZ4_compress_HC_extStateHC);
    return Target(State, Source, Dest, SourceSize, DestCapacity, Level);
}

int LZ4_sizeofState() {
    FORWARD(LZ4_sizeofState);
    return Target();
}

int LZ4_compress_fast_extState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                               int Acceleration) {
    FORWARD(LZ4_compress_fast_extState);
    return Target(State, Source, Dest, SourceSize, DestCapacity, Acceleration);
}

LZ4_streamDecode_t* LZ4_createStreamDecode() {
    FORWARD(LZ4_createStreamDecode);
    return Target();
}

int LZ4_decompress_safe_continue(LZ4_streamDecode_t* Stream, const char* Source, char* Dest, int CompressedSize,
                                 int DestCapacity) {
    FORWARD(LZ4_decompress_safe_continue);
    return Target(Stream, Source, Dest, CompressedSize, DestCapacity);
}

LZ4_streamHC_t* LZ4_createStreamHC() {
    FORWARD(LZ4_createStreamHC);
    return Target();
}

void LZ4_resetStreamHC(LZ4_streamHC_t* Stream, int Level) {
    FORWARD(LZ4_resetStreamHC);
    Target(Stream, Level);
}

int LZ4_compress_HC_continue(LZ4_streamHC_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity) {
    FORWARD(LZ4_compress_HC_continue);
    return Target(Stream, Source, Dest, SourceSize, DestCapacity);
}

int LZ4_loadDictHC(LZ4_streamHC_t* Stream, const char* Dictionary, int DictionarySize) {
    FORWARD(LZ4_loadDictHC);
    return Target(Stream, Dictionary, DictionarySize);
}

LZ4_stream_t* LZ4_createStream() {
    FORWARD(LZ4_createStream);
    return Target();
}

void LZ4_resetStream(LZ4_stream_t* Stream) {
    FORWARD(LZ4_resetStream);
    Target(Stream);
}

int LZ4_compress_fast_continue(LZ4_stream_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                               int Acceleration) {
    FORWARD(LZ4_compress_fast_continue);
    return Target(Stream, Source, Dest, SourceSize, DestCapacity, Acceleration);
}

}  // extern "C"
