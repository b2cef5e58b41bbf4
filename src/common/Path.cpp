/*
 * Resolves a path or cuts it after its last slash, with an empty string when there is no answer.
 */
#include "common/Path.h"

#include <cstdlib>
#include <memory>

namespace zeridez {

std::string RealPath(const std::string& Path) {
    // Given a null buffer, realpath allocates the result, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> Real(realpath(Path.c_str(), nullptr), &std::free);
    return Real ? std::string(Real.get()) : std::string();
}

std::string DirectoryOf(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

}  // namespace zeridez
