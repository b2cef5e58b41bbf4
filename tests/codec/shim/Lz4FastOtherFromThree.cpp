// liblz4 itself, except that its one-shot fast compressor makes other bytes
// at accelerations of 3 and more: it compresses at the acceleration one
// higher, which gives valid LZ4 blocks of other bytes.  Everything else
// resolves to the real library, which this object links, so every other
// setting (HC at every level, the fast compressor at 1 and 2, linked and
// sub-block chunks) makes the real library's bytes.  Bound in place of
// liblz4, it is a library that differs for one family's upper range only,
// as a library changed only for accelerations of 3 and more would.
#include <dlfcn.h>

#include <lz4.h>

namespace {

constexpr int FirstOtherAcceleration = 3;

template <class TFunction>
TFunction Real(const char* Name) {
    static void* const Library = dlopen("liblz4.so.1", RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<TFunction>(dlsym(Library, Name));
}

int Other(int Acceleration) { return Acceleration >= FirstOtherAcceleration ? Acceleration + 1 : Acceleration; }

}  // namespace

extern "C" int LZ4_compress_fast_extState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                                          int Acceleration) {
    static const auto Target = Real<decltype(&::LZ4_compress_fast_extState)>("LZ4_compress_fast_extState");
    return Target(State, Source, Dest, SourceSize, DestCapacity, Other(Acceleration));
}

extern "C" int LZ4_compress_fast(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Acceleration) {
    static const auto Target = Real<decltype(&::LZ4_compress_fast)>("LZ4_compress_fast");
    return Target(Source, Dest, SourceSize, DestCapacity, Other(Acceleration));
}
