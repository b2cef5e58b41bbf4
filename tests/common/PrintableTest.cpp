// The one escaper both programs put a report line through.
#include <gtest/gtest.h>

#include <string>

#include "common/Printable.h"

namespace zeridez {
namespace {

// Feeds a table of byte strings to Printable and compares each result with an exact expected text.
// The suite at the bottom supplies the rows one at a time, and a row's Name becomes the last part
// of its test's name.
struct TPrintableCase {
    const char* Name;
    std::string Text;
    std::string Shown;
};

class PrintableTest : public ::testing::TestWithParam<TPrintableCase> {};

TEST_P(PrintableTest, ShowsEveryControlByteAsAnEscapeAndNothingElse) {
    EXPECT_EQ(Printable(GetParam().Text), GetParam().Shown);
}

// A real line break and a backslash followed by n both come out as backslash and n, so the shown
// text can't be turned back into the original bytes.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PrintableTest,
    ::testing::Values(TPrintableCase{"Plain", "Stream read error", "Stream read error"},
                      TPrintableCase{"Empty", "", ""}, TPrintableCase{"LineBreak", "two\nlines", "two\\nlines"},
                      TPrintableCase{"OtherControls", "\t\r\x1b[K", "\\x09\\x0d\\x1b[K"},
                      TPrintableCase{"NulInside", std::string("a\0b", 3), "a\\x00b"},
                      TPrintableCase{"Delete", "\x7f", "\\x7f"},
                      TPrintableCase{"HighBytesStay", "gr\xc3\xbc\xc3\x9f \xff", "gr\xc3\xbc\xc3\x9f \xff"},
                      TPrintableCase{"BackslashStays", "a\\nb", "a\\nb"}),
    [](const ::testing::TestParamInfo<TPrintableCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zeridez
