#include "common/Process.h"

#include <sched.h>
#include <unistd.h>

#include <climits>

#include "common/Path.h"

namespace zeridez {

std::string ExecutableDirectory() {
    const std::string Real = RealPath("/proc/self/exe");
    if (!Real.empty()) return DirectoryOf(Real);
    // An executable replaced while it runs no longer resolves, but its link
    // still names where it was; the library and database beside it are the
    // ones meant.  Never fall back to the working directory.
    char Link[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/exe", Link, sizeof Link - 1);
    if (Length <= 0) return {};
    std::string Path(Link, static_cast<size_t>(Length));
    const std::string Deleted = " (deleted)";
    if (Path.size() > Deleted.size() && Path.compare(Path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
        Path.resize(Path.size() - Deleted.size());
    return Path.empty() || Path[0] != '/' ? std::string() : DirectoryOf(Path);
}

int32_t ProcessorCount() {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
        const int Count = CPU_COUNT(&Set);
        if (Count > 0) return Count;
    }
    return 1;
}

}  // namespace zeridez
