// PLACEHOLDER
#include "encoder/Encoder.h"
namespace zeridez {
void Encode(TStream&, TStream&, int32_t, const std::string&) {}
}
