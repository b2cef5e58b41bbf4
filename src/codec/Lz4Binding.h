// Run-time binding of liblz4.
//
// At start-up the entry point loads the library file beside the executable and
// looks up its entry points by name.  Loading is silent: a missing library
// or entry point leaves the binding (or that entry point) unset, and a call
// through an unset entry point raises ELz4Missing at the call, which the
// callers treat like a failure inside the library.  The function types are
// liblz4's own, from its headers.
//
// The binding also keeps which file it loaded, and the facts that tell
// whether the file there is still that one, for the library's identity.
//
// The binding is process-wide.  It is written only by LoadLz4 and ReleaseLz4,
// which run on the main thread while no worker runs (at start-up and at exit),
// and is read-only in between, so any number of threads may call through it
// at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>

#include "common/Sha256.h"

namespace zeridez {

// File name of the library, looked up in the executable's directory.
inline constexpr const char* Lz4LibraryName = "liblz4.so.1";

// Loads the library at Path and binds what it offers; a failure is silent.
// Any earlier binding is released first.
void LoadLz4(const std::string& Path);
// Releases the library, if loaded, and first the states the threads hold of
// it (LibraryState.h); every entry point is unset afterwards.
void ReleaseLz4();
// True while a library file is loaded, whether or not it offered every entry
// point.
bool Lz4Loaded();
// The file the loaded library came from, as the loader found it; empty while
// none is loaded.
std::string Lz4LoadedPath();
// The SHA-256 of the loaded library's file; none while none is loaded, or if
// the file cannot be read or is no longer the one that was loaded (another
// device, inode, size or modification time than at the load), since its
// bytes would then not be the code that runs.
std::optional<TSha256> Lz4FileDigest();

// Calls through the binding, under the library's own names minus the prefix,
// in lookup order.  Each raises ELz4Missing if its entry point is unset.
int Lz4DecompressSafe(const char* Source, char* Dest, int CompressedSize, int DestCapacity);
int Lz4CompressHC(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level);
// The one-shot calls on state memory of the caller's, of at least the size
// the library names; they make what the calls without a state make.
int Lz4SizeofStateHC();
int Lz4CompressHCExtState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity, int Level);
LZ4_streamDecode_t* Lz4CreateStreamDecode();
int Lz4FreeStreamDecode(LZ4_streamDecode_t* Stream);
int Lz4DecompressSafeContinue(LZ4_streamDecode_t* Stream, const char* Source, char* Dest, int CompressedSize,
                              int DestCapacity);
LZ4_streamHC_t* Lz4CreateStreamHC();
int Lz4FreeStreamHC(LZ4_streamHC_t* Stream);
void Lz4ResetStreamHC(LZ4_streamHC_t* Stream, int Level);
int Lz4CompressHCContinue(LZ4_streamHC_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity);
int Lz4CompressFast(const char* Source, char* Dest, int SourceSize, int DestCapacity, int Acceleration);
int Lz4SizeofState();
int Lz4CompressFastExtState(void* State, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                            int Acceleration);
LZ4_stream_t* Lz4CreateStream();
int Lz4FreeStream(LZ4_stream_t* Stream);
void Lz4ResetStream(LZ4_stream_t* Stream);
int Lz4SaveDict(LZ4_stream_t* Stream, char* Into, int Size);
int Lz4CompressFastContinue(LZ4_stream_t* Stream, const char* Source, char* Dest, int SourceSize, int DestCapacity,
                            int Acceleration);
int Lz4LoadDictHC(LZ4_streamHC_t* Stream, const char* Dictionary, int DictionarySize);
int Lz4DecompressSafeUsingDict(const char* Source, char* Dest, int CompressedSize, int DestCapacity,
                               const char* Dictionary, int DictionarySize);
// Fixed-output blocks: as many of the *SourceSize bytes at Source as fit in
// TargetSize packed bytes, *SourceSize set to the bytes consumed; the HC one
// on state memory of the caller's (Lz4SizeofStateHC bytes), which it resets.
int Lz4CompressDestSize(const char* Source, char* Dest, int* SourceSize, int TargetSize);
int Lz4CompressHCDestSize(void* State, const char* Source, char* Dest, int* SourceSize, int TargetSize, int Level);
int Lz4VersionNumber();
const char* Lz4VersionString();

// The frame API: header checks, and whole frames for the setting that only
// the frame API makes.  A context is made with LZ4F_VERSION; null means the
// library could not make one.
bool Lz4FrameIsError(size_t Code);
LZ4F_dctx* Lz4FrameCreateDecompressionContext();
void Lz4FrameFreeDecompressionContext(LZ4F_dctx* Context);
void Lz4FrameResetDecompressionContext(LZ4F_dctx* Context);
size_t Lz4FrameGetFrameInfo(LZ4F_dctx* Context, LZ4F_frameInfo_t* Info, const void* Source, size_t* SourceSize);
size_t Lz4FrameCompressFrameBound(size_t SourceSize, const LZ4F_preferences_t* Preferences);
size_t Lz4FrameCompressFrame(void* Dest, size_t DestCapacity, const void* Source, size_t SourceSize,
                             const LZ4F_preferences_t* Preferences);

}  // namespace zeridez
