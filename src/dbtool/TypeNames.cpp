#include "dbtool/TypeNames.h"

#include <optional>

#include "codec/Setting.h"
#include "database/DatabaseFile.h"

namespace zeridez::dbtool {

std::string TypeName(TTypeCode Type) {
    const std::optional<TSetting> Setting = ParseSettingType(Type);
    if (!Setting) return "unknown type " + TypeNumber(Type);
    return SettingName(*Setting) + (Setting->Form == ESettingForm::SubBlocks ? ", sub-blocks" : "");
}

// A database record's two type bytes are the escape and the byte behind it,
// or (a record of no setting) any first byte and a second one that should
// have been 0.
static_assert(RecordTypeEscape == EscapeType);

std::string TypeNumber(TTypeCode Type) {
    return Escaped(Type) ? std::to_string(Type >> 8) + " " + std::to_string(SecondTypeByte(Type))
                         : std::to_string(Type);
}

std::string TypeCountsText(const std::map<TTypeCode, int64_t>& Counts) {
    std::string Text;
    for (const auto& [Type, Count] : Counts)
        Text += (Text.empty() ? "" : ", ") + TypeName(Type) + " " + std::to_string(Count);
    return Text;
}

}  // namespace zeridez::dbtool
