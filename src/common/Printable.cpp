/*
 * Copies text byte by byte and spells out control bytes, so that 0x1B becomes the four characters
 * \x1b.
 */
#include "common/Printable.h"

namespace zeridez {

std::string Printable(std::string_view Text) {
    static const char Hex[] = "0123456789abcdef";
    std::string Line;
    Line.reserve(Text.size());
    for (const char Char : Text) {
        // In a signed char a UTF-8 byte is negative and would pass for a control character.
        const auto Byte = static_cast<unsigned char>(Char);
        if (Byte >= 0x20 && Byte != 0x7F)
            Line += Char;
        else if (Byte == '\n')
            Line += "\\n";
        else
            Line += std::string("\\x") + Hex[Byte >> 4] + Hex[Byte & 15];
    }
    return Line;
}

}  // namespace zeridez
