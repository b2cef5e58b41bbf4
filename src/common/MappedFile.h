// A file mapped read-only: gigabytes cost address space rather than memory.
// It also carries what identifies the file's version (its size and
// modification time), so that a reader that comes back to the file later can
// tell whether its bytes are still the ones it saw.
#pragma once

#include <cstdint>
#include <string>

namespace zeridez {

class TMappedFile {
public:
    // Raises EZeridez with the path and the system's reason when Path cannot
    // be opened, is not a regular file or cannot be mapped.
    explicit TMappedFile(const std::string& Path);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    const uint8_t* Data = nullptr;
    int64_t Size = 0;
    int64_t Modified = 0;  // nanoseconds since the epoch
};

}  // namespace zeridez
