/*
 * Finds the running program's directory through /proc/self/exe, keeping the trailing slash so
 * names append directly; "./" on failure.
 */
#include "driver/Process.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace zeridez {

std::string ExecutableDirectory() {
    std::unique_ptr<char, decltype(&std::free)> Real(realpath("/proc/self/exe", nullptr), &std::free);
    if (!Real) return "./";
    std::string Path(Real.get());
    return Path.substr(0, Path.rfind('/') + 1);
}

}  // namespace zeridez
