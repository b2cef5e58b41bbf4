/*
 * Turns chunk type bytes into report text, the counts line going through the same naming as a
 * single type.
 */
#include "dbtool/TypeNames.h"

#include <optional>

#include "codec/Setting.h"

namespace zeridez::dbtool {

std::string TypeName(uint8_t Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    if (!Setting) return "unknown type " + std::to_string(Type);
    return SettingName(*Setting) + (Setting->Form == ESettingForm::SubBlocks ? ", sub-blocks" : "");
}

std::string TypeCountsText(const std::map<uint8_t, int64_t>& Counts) {
    std::string Text;
    // The map iterates in ascending type byte, and an empty map gives an empty string.
    for (const auto& [Type, Count] : Counts)
        Text += (Text.empty() ? "" : ", ") + TypeName(Type) + " " + std::to_string(Count);
    return Text;
}

}  // namespace zeridez::dbtool
