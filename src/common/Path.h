// File paths as the programs resolve them to find what lies beside them.
#pragma once

#include <string>

namespace zeridez {

// The absolute path of Path's file with every link resolved; empty when it
// does not resolve (missing, or a component cannot be read).
std::string RealPath(const std::string& Path);

// The directory part of Path up to and including its last '/'; empty for a
// path without one.
std::string DirectoryOf(const std::string& Path);

}  // namespace zeridez
