// PLACEHOLDER
#include "decoder/Decoder.h"
namespace zeridez {
void Decode(TStream&, TStream&, int32_t) {}
}
