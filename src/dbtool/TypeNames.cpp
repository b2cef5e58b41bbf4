#include "dbtool/TypeNames.h"

#include <optional>

#include "codec/Setting.h"

namespace zeridez::dbtool {

std::string TypeName(TTypeCode Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    if (!Setting) return "unknown type " + TypeNumber(Type);
    return SettingName(*Setting) + (Setting->Form == ESettingForm::SubBlocks ? ", sub-blocks" : "");
}

std::string TypeNumber(TTypeCode Type) {
    return Escaped(Type) ? std::to_string(EscapeType) + " " + std::to_string(SecondTypeByte(Type))
                         : std::to_string(Type);
}

std::string TypeCountsText(const std::map<TTypeCode, int64_t>& Counts) {
    std::string Text;
    for (const auto& [Type, Count] : Counts)
        Text += (Text.empty() ? "" : ", ") + TypeName(Type) + " " + std::to_string(Count);
    return Text;
}

}  // namespace zeridez::dbtool
