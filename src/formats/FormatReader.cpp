/*
 * Leaves Lines untouched, so a reader that does not override it adds nothing.
 */
#include "formats/FormatReader.h"

namespace zeridez {

void TFormatReader::Describe(const TReportContext&, std::vector<std::string>&) const {}

}  // namespace zeridez
