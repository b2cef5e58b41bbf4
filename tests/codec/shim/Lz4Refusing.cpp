// A stand-in for liblz4 that forwards every entry point the codecs call to the
// real library, except that it refuses (returns 0, as the library does when it
// cannot compress) any block whose plain bytes begin with RefusedMarker.  Bound
// in place of liblz4, it shows what a refusal in the middle of a container, a
// block or a sub-block chunk does.
#include <dlfcn.h>

#include <cstring>

#include <lz4.h>
#include <lz4hc.h>

namespace {

constexpr char RefusedMarker[] = "REFUSE THIS BLOCK";
constexpr size_t MarkerLength = sizeof RefusedMarker - 1;

template <class TFunction>
TFunction Real(const char* Name) {
    static void* const Library = dlopen("liblz4.so.1", RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<TFunction>(dlsym(Library, Name));
}

bool Refused(const char* Source, int SourceSize) {
    return SourceSize >= static_cast<int>(MarkerLength) && std::memcmp(Source, RefusedMarker, MarkerLength) == 0;
}

}  // namespace

#define FORWARD(Name) static const auto Target = Real<decltype(&::Name)>(#Name)

extern "C" {

int LZ4_decompress_safe(const char* Source, char* Dest, int CompressedSize, int DestCapacity) {
    FORWARD(LZ4_decompress_safe);
    return Target(Source, Dest, CompressedSize, DestCapacity);
}

int LZ4_compress_HC(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level) {
    FORWARD(LZ4_compress_HC);
    return Refused(Source, SourceSize) ? 0 : Target(Source, Dest, SourceSize, DestCapacity, Level);
}

int LZ4_sizeofStateHC() {
    FORWARD(LZ4_sizeofStateHC);
    return Target();
}

int LZ4_compress_HC_extStateHC(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                               int Level) {
    FORWARD(LZ4_compress_HC_extStateHC);
    return Refused(Source, SourceSize) ? 0 : Target(State, Source, Dest, SourceSize, DestCapacity, Level);
}

LZ4_streamDecode_t* LZ4_createStreamDecode() {
    FORWARD(LZ4_createStreamDecode);
    return Target();
}

int LZ4_freeStreamDecode(LZ4_streamDecode_t* Stream) {
    FORWARD(LZ4_freeStreamDecode);
    return Target(Stream);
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

int LZ4_freeStreamHC(LZ4_streamHC_t* Stream) {
    FORWARD(LZ4_freeStreamHC);
    return Target(Stream);
}

void LZ4_resetStreamHC(LZ4_streamHC_t* Stream, int Level) {
    FORWARD(LZ4_resetStreamHC);
    Target(Stream, Level);
}

int LZ4_compress_HC_continue(LZ4_streamHC_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity) {
    FORWARD(LZ4_compress_HC_continue);
    return Refused(Source, SourceSize) ? 0 : Target(Stream, Source, Dest, SourceSize, DestCapacity);
}

int LZ4_loadDictHC(LZ4_streamHC_t* Stream, const char* Dictionary, int DictionarySize) {
    FORWARD(LZ4_loadDictHC);
    return Target(Stream, Dictionary, DictionarySize);
}

}  // extern "C"
