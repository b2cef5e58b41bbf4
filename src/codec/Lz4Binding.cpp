// PLACEHOLDER until the binding lands.
#include "codec/Lz4Binding.h"
#include "driver/Errors.h"
namespace zeridez {
void LoadLz4(const std::string&) {}
void ReleaseLz4() {}
bool Lz4Loaded() { return false; }
int Lz4DecompressSafe(const char*, char*, int, int) { throw ELz4Missing("LZ4_decompress_safe"); }
int Lz4CompressHC(const char*, char*, int, int, int) { throw ELz4Missing("LZ4_compress_HC"); }
LZ4_streamDecode_t* Lz4CreateStreamDecode() { throw ELz4Missing("LZ4_createStreamDecode"); }
int Lz4FreeStreamDecode(LZ4_streamDecode_t*) { throw ELz4Missing("LZ4_freeStreamDecode"); }
int Lz4DecompressSafeContinue(LZ4_streamDecode_t*, const char*, char*, int, int) { throw ELz4Missing("x"); }
LZ4_streamHC_t* Lz4CreateStreamHC() { throw ELz4Missing("LZ4_createStreamHC"); }
int Lz4FreeStreamHC(LZ4_streamHC_t*) { throw ELz4Missing("LZ4_freeStreamHC"); }
void Lz4ResetStreamHC(LZ4_streamHC_t*, int) { throw ELz4Missing("LZ4_resetStreamHC"); }
int Lz4CompressHCContinue(LZ4_streamHC_t*, const char*, char*, int, int) { throw ELz4Missing("x"); }
}  // namespace zeridez
