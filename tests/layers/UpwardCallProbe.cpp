// A file of the codec's layer that calls the encoder without including it, as
// a stray call against the layers would.  Its layer check must fail to link
// (tests/CMakeLists.txt builds it only in the test that expects so).
#include <cstdint>
#include <string>

namespace zeridez {

class TStream;
void Encode(TStream& Input, TStream& Output, int32_t Processors, const std::string& DatabaseDirectory);

void UpwardCallProbe(TStream& Input, TStream& Output) { Encode(Input, Output, 1, std::string()); }

}  // namespace zeridez
