// Text for a one-line report, whatever bytes it holds.
//
// A path or a library's message may hold control characters; written as they
// are, a line break would make one report look like two and an escape
// sequence would rewrite the terminal.  Both programs pass every such text
// through here before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zeridez {

// Text with each control character and DEL shown as an escape: "\n" for a
// line break, "\xHH" (lower-case hex) for the others.  Every other byte,
// those of UTF-8 included, stays as it is.
std::string Printable(std::string_view Text);

}  // namespace zeridez
