// liblz4 itself, except that its dictionary call keeps only the second half
// of the window it is handed.  Everything else resolves to the real library,
// which this object links: the linked stream is untouched, and a sub-block
// compressed alone loses the matches of the window's far half, as a library
// whose pieces and linked stream part ways would.  Bound in place of liblz4,
// it shows what the self-check and doctor make of such a library.
#include <dlfcn.h>

#include <lz4hc.h>

extern "C" int LZ4_loadDictHC(LZ4_streamHC_t* Stream, const char* Dictionary, int DictionarySize) {
    static void* const Library = dlopen("liblz4.so.1", RTLD_NOW | RTLD_LOCAL);
    static const auto Real = reinterpret_cast<decltype(&::LZ4_loadDictHC)>(dlsym(Library, "LZ4_loadDictHC"));
    return Real(Stream, Dictionary + DictionarySize / 2, DictionarySize - DictionarySize / 2);
}
