// The LZ4 binding: one table of entry points, filled by LoadLz4 from the
// library file and cleared by ReleaseLz4.
//
// The list below is the whole binding: each entry's name is the library's
// symbol, its type is the type of liblz4's own declaration, and the order is
// the lookup order.  A slot that stays null makes its wrapper raise
// ELz4Missing, so a missing library, a file that is no library and a library
// without some entry point all behave alike at the call.
//
// LZ4_resetStreamHC and LZ4_resetStream are on liblz4's way out; the program
// binds them anyway (they are the full resets, which make a used state write
// what a new one writes), and a newer header that marks them deprecated must
// not make this file noisy.  The frame entry points serve zeridez-db, which
// checks frame headers with the library the encoder uses, and the one setting
// that only the frame API can make (favor-decompression-speed).
#define LZ4_DISABLE_DEPRECATE_WARNINGS

#include "codec/Lz4Binding.h"

#include <dlfcn.h>
#include <cerrno>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "codec/LibraryState.h"
#include "common/Errors.h"

namespace zeridez {

namespace {

#define ZERIDEZ_LZ4_ENTRY_POINTS(X)    \
    X(LZ4_decompress_safe)             \
    X(LZ4_compress_HC)                 \
    X(LZ4_sizeofStateHC)               \
    X(LZ4_compress_HC_extStateHC)      \
    X(LZ4_createStreamDecode)          \
    X(LZ4_freeStreamDecode)            \
    X(LZ4_decompress_safe_continue)    \
    X(LZ4_createStreamHC)              \
    X(LZ4_freeStreamHC)                \
    X(LZ4_resetStreamHC)               \
    X(LZ4_compress_HC_continue)        \
    X(LZ4_compress_fast)               \
    X(LZ4_sizeofState)                 \
    X(LZ4_compress_fast_extState)      \
    X(LZ4_createStream)                \
    X(LZ4_freeStream)                  \
    X(LZ4_resetStream)                 \
    X(LZ4_compress_fast_continue)      \
    X(LZ4_saveDict)                    \
    X(LZ4_loadDictHC)                  \
    X(LZ4_decompress_safe_usingDict)   \
    X(LZ4_compress_destSize)           \
    X(LZ4_compress_HC_destSize)        \
    X(LZ4_versionNumber)               \
    X(LZ4_versionString)               \
    X(LZ4F_isError)                    \
    X(LZ4F_createDecompressionContext) \
    X(LZ4F_freeDecompressionContext)   \
    X(LZ4F_resetDecompressionContext)  \
    X(LZ4F_getFrameInfo)               \
    X(LZ4F_compressFrameBound)         \
    X(LZ4F_compressFrame)

struct TLz4EntryPoints {
#define ZERIDEZ_LZ4_SLOT(Name) decltype(&::Name) Name = nullptr;
    ZERIDEZ_LZ4_ENTRY_POINTS(ZERIDEZ_LZ4_SLOT)
#undef ZERIDEZ_LZ4_SLOT
};

// What tells a file from another that took its place: st_dev, st_ino,
// st_size and st_mtim.
struct TFileFacts {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    bool operator==(const TFileFacts& Other) const {
        return Device == Other.Device && Inode == Other.Inode && Size == Other.Size &&
               Modified.tv_sec == Other.Modified.tv_sec && Modified.tv_nsec == Other.Modified.tv_nsec;
    }
};

TFileFacts FactsOf(const struct stat& Status) { return {Status.st_dev, Status.st_ino, Status.st_size, Status.st_mtim}; }

// Written only while no other thread runs; read-only in between.
void* Library = nullptr;
TLz4EntryPoints Entries;
std::string LoadedPath;
std::optional<TFileFacts> LoadedFacts;  // none if the file could not be looked at

template <class TFunction>
void Bind(TFunction& Slot, const char* Name) {
    // POSIX guarantees that a dlsym result converts to a function pointer.
    Slot = reinterpret_cast<TFunction>(dlsym(Library, Name));
}

template <class TFunction>
TFunction Bound(TFunction Slot, const char* Name) {
    if (!Slot) throw ELz4Missing(Name);
    return Slot;
}

}  // namespace

// The entry point bound under Name, or ELz4Missing.
#define ZERIDEZ_LZ4(Name) Bound(Entries.Name, #Name)

void LoadLz4(const std::string& Path) {
    ReleaseLz4();
    Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        dlerror();  // the failure is silent; drop its text
        return;
    }
#define ZERIDEZ_LZ4_BIND(Name) Bind(Entries.Name, #Name);
    ZERIDEZ_LZ4_ENTRY_POINTS(ZERIDEZ_LZ4_BIND)
#undef ZERIDEZ_LZ4_BIND
    dlerror();
    // The loader's own name for the file: the path it opened, also for a
    // bare name that it looked up.
    link_map* Map = nullptr;
    LoadedPath = dlinfo(Library, RTLD_DI_LINKMAP, &Map) == 0 && Map && Map->l_name && *Map->l_name
                     ? std::string(Map->l_name)
                     : Path;
    struct stat Status {};
    if (stat(LoadedPath.c_str(), &Status) == 0) LoadedFacts = FactsOf(Status);
}

void ReleaseLz4() {
    // The states the threads hold are the library's: they go back to it
    // while it is still there.
    ReleaseHeldStates();
    Entries = TLz4EntryPoints{};
    if (Library) dlclose(Library);
    Library = nullptr;
    LoadedPath.clear();
    LoadedFacts.reset();
}

bool Lz4Loaded() { return Library != nullptr; }

std::string Lz4LoadedPath() { return LoadedPath; }

std::optional<TSha256> Lz4FileDigest() {
    if (!Library || !LoadedFacts) return std::nullopt;
    const int Handle = open(LoadedPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle < 0) return std::nullopt;
    std::optional<TSha256> Digest;
    struct stat Status {};
    if (fstat(Handle, &Status) == 0 && FactsOf(Status) == *LoadedFacts && Status.st_size >= 0) {
        std::vector<uint8_t> Bytes(static_cast<size_t>(Status.st_size));
        size_t Read = 0;
        while (Read < Bytes.size()) {
            const ssize_t Got = read(Handle, Bytes.data() + Read, Bytes.size() - Read);
            if (Got < 0 && errno == EINTR) continue;
            if (Got <= 0) break;
            Read += static_cast<size_t>(Got);
        }
        if (Read == Bytes.size()) Digest = Sha256(Bytes.data(), Bytes.size());
    }
    close(Handle);
    return Digest;
}

int Lz4DecompressSafe(const char* Source, char* Dest, int CompressedSize, int DestCapacity) {
    return ZERIDEZ_LZ4(LZ4_decompress_safe)(Source, Dest, CompressedSize, DestCapacity);
}

int Lz4CompressHC(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level) {
    return ZERIDEZ_LZ4(LZ4_compress_HC)(Source, Dest, SourceSize, DestCapacity, Level);
}

int Lz4SizeofStateHC() { return ZERIDEZ_LZ4(LZ4_sizeofStateHC)(); }

int Lz4CompressHCExtState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level) {
    return ZERIDEZ_LZ4(LZ4_compress_HC_extStateHC)(State, Source, Dest, SourceSize, DestCapacity, Level);
}

// A state is created only where it can be freed again: a library that lacks
// the free entry point fails at the creation, not by leaking every state.
LZ4_streamDecode_t* Lz4CreateStreamDecode() {
    const auto Create = ZERIDEZ_LZ4(LZ4_createStreamDecode);
    ZERIDEZ_LZ4(LZ4_freeStreamDecode);
    return Create();
}

int Lz4FreeStreamDecode(LZ4_streamDecode_t* Stream) { return ZERIDEZ_LZ4(LZ4_freeStreamDecode)(Stream); }

int Lz4DecompressSafeContinue(LZ4_streamDecode_t* Stream, const char* Source, char* Dest, int CompressedSize,
                              int DestCapacity) {
    return ZERIDEZ_LZ4(LZ4_decompress_safe_continue)(Stream, Source, Dest, CompressedSize, DestCapacity);
}

LZ4_streamHC_t* Lz4CreateStreamHC() {
    const auto Create = ZERIDEZ_LZ4(LZ4_createStreamHC);
    ZERIDEZ_LZ4(LZ4_freeStreamHC);
    return Create();
}

int Lz4FreeStreamHC(LZ4_streamHC_t* Stream) { return ZERIDEZ_LZ4(LZ4_freeStreamHC)(Stream); }

void Lz4ResetStreamHC(LZ4_streamHC_t* Stream, int Level) { ZERIDEZ_LZ4(LZ4_resetStreamHC)(Stream, Level); }

int Lz4CompressHCContinue(LZ4_streamHC_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity) {
    return ZERIDEZ_LZ4(LZ4_compress_HC_continue)(Stream, Source, Dest, SourceSize, DestCapacity);
}

int Lz4CompressFast(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Acceleration) {
    return ZERIDEZ_LZ4(LZ4_compress_fast)(Source, Dest, SourceSize, DestCapacity, Acceleration);
}

int Lz4SizeofState() { return ZERIDEZ_LZ4(LZ4_sizeofState)(); }

int Lz4CompressFastExtState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                            int Acceleration) {
    return ZERIDEZ_LZ4(LZ4_compress_fast_extState)(State, Source, Dest, SourceSize, DestCapacity, Acceleration);
}

LZ4_stream_t* Lz4CreateStream() {
    const auto Create = ZERIDEZ_LZ4(LZ4_createStream);
    ZERIDEZ_LZ4(LZ4_freeStream);
    return Create();
}

int Lz4FreeStream(LZ4_stream_t* Stream) { return ZERIDEZ_LZ4(LZ4_freeStream)(Stream); }

void Lz4ResetStream(LZ4_stream_t* Stream) { ZERIDEZ_LZ4(LZ4_resetStream)(Stream); }

int Lz4SaveDict(LZ4_stream_t* Stream, char* Into, int Size) { return ZERIDEZ_LZ4(LZ4_saveDict)(Stream, Into, Size); }

int Lz4CompressFastContinue(LZ4_stream_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                            int Acceleration) {
    return ZERIDEZ_LZ4(LZ4_compress_fast_continue)(Stream, Source, Dest, SourceSize, DestCapacity, Acceleration);
}

int Lz4LoadDictHC(LZ4_streamHC_t* Stream, const char* Dictionary, int DictionarySize) {
    return ZERIDEZ_LZ4(LZ4_loadDictHC)(Stream, Dictionary, DictionarySize);
}

int Lz4DecompressSafeUsingDict(const char* Source, char* Dest, int CompressedSize, int DestCapacity,
                               const char* Dictionary, int DictionarySize) {
    return ZERIDEZ_LZ4(LZ4_decompress_safe_usingDict)(Source, Dest, CompressedSize, DestCapacity, Dictionary,
                                                      DictionarySize);
}

int Lz4CompressDestSize(const char* Source, char* Dest, int* SourceSize, int TargetSize) {
    return ZERIDEZ_LZ4(LZ4_compress_destSize)(Source, Dest, SourceSize, TargetSize);
}

int Lz4CompressHCDestSize(void* State, const char* Source, char* Dest, int* SourceSize, int TargetSize, int Level) {
    return ZERIDEZ_LZ4(LZ4_compress_HC_destSize)(State, Source, Dest, SourceSize, TargetSize, Level);
}

int Lz4VersionNumber() { return ZERIDEZ_LZ4(LZ4_versionNumber)(); }

const char* Lz4VersionString() { return ZERIDEZ_LZ4(LZ4_versionString)(); }

bool Lz4FrameIsError(size_t Code) { return ZERIDEZ_LZ4(LZ4F_isError)(Code) != 0; }

// As with the block states: a context is created only where it can be freed
// and reset, so a library without those fails at the creation.
LZ4F_dctx* Lz4FrameCreateDecompressionContext() {
    const auto Create = ZERIDEZ_LZ4(LZ4F_createDecompressionContext);
    ZERIDEZ_LZ4(LZ4F_freeDecompressionContext);
    ZERIDEZ_LZ4(LZ4F_resetDecompressionContext);
    ZERIDEZ_LZ4(LZ4F_isError);
    LZ4F_dctx* Context = nullptr;
    if (ZERIDEZ_LZ4(LZ4F_isError)(Create(&Context, LZ4F_VERSION))) return nullptr;
    return Context;
}

void Lz4FrameFreeDecompressionContext(LZ4F_dctx* Context) { ZERIDEZ_LZ4(LZ4F_freeDecompressionContext)(Context); }

void Lz4FrameResetDecompressionContext(LZ4F_dctx* Context) { ZERIDEZ_LZ4(LZ4F_resetDecompressionContext)(Context); }

size_t Lz4FrameGetFrameInfo(LZ4F_dctx* Context, LZ4F_frameInfo_t* Info, const void* Source, size_t* SourceSize) {
    return ZERIDEZ_LZ4(LZ4F_getFrameInfo)(Context, Info, Source, SourceSize);
}

size_t Lz4FrameCompressFrameBound(size_t SourceSize, const LZ4F_preferences_t* Preferences) {
    return ZERIDEZ_LZ4(LZ4F_compressFrameBound)(SourceSize, Preferences);
}

size_t Lz4FrameCompressFrame(void* Dest, size_t DestCapacity, const void* Source, size_t SourceSize,
                             const LZ4F_preferences_t* Preferences) {
    return ZERIDEZ_LZ4(LZ4F_compressFrame)(Dest, DestCapacity, Source, SourceSize, Preferences);
}

}  // namespace zeridez
