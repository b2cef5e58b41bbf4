// PLACEHOLDER until the codecs land.
#include "codec/Chunk.h"
namespace zeridez {
uint32_t ChunkCrc(uint32_t Crc, const uint8_t*, size_t) { return Crc; }
TCompressResult CompressSubBlocks(const uint8_t*, int32_t, TMemoryStream&) { return {}; }
TDecompressResult DecompressSubBlocks(const uint8_t*, int32_t, TMemoryStream&) { return {}; }
TDecodeResult DecodeChunk(const uint8_t*, int32_t, int32_t, uint8_t, TMemoryStream&) { return {}; }
int32_t CompressPlainBlock(const uint8_t*, int32_t, TMemoryStream&) { return 0; }
}  // namespace zeridez
