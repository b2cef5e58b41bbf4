// The program's failures, one small hierarchy.
//
// Every failure is an exception thrown where it happens and reported once, by
// the entry point: one line on standard error and exit status 217.  The texts
// are the ones users and scripts see, so they stay exactly as written here.
// Only four places swallow failures on purpose (the scan around a chunk, the
// verification worker around a row, the decoder's worker around a row, and
// the codec's switch for sub-block pieces around its self-check, which then
// answers no); the rest travel to the main thread, from worker threads
// through `TTask`.
#pragma once

#include <stdexcept>
#include <string>

namespace zeridez {

// Base of everything the program raises itself.
class EZeridez : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream could not deliver or take the bytes asked of it.
class EReadError : public EZeridez {
public:
    EReadError() : EZeridez("Stream read error") {}
};

class EWriteError : public EZeridez {
public:
    EWriteError() : EZeridez("Stream write error") {}
};

// An operation a stream class does not support ("Invalid stream operation
// TX.Seek", "Writing to TX is not supported").
class EStreamError : public EZeridez {
public:
    using EZeridez::EZeridez;
};

class ERangeError : public EZeridez {
public:
    ERangeError() : EZeridez("Range check error") {}
};

class EFOpenError : public EZeridez {
public:
    explicit EFOpenError(const std::string& Path) : EZeridez("Unable to open file \"" + Path + "\"") {}
};

// A call through an LZ4 entry point that the binding could not bind.
class ELz4Missing : public EZeridez {
public:
    explicit ELz4Missing(const char* Name) : EZeridez(std::string("LZ4 entry point ") + Name + " is not loaded") {}
};

// The LZ4 library could not compress a stream of the container again.
class ERecompressError : public EZeridez {
public:
    ERecompressError() : EZeridez("Stream recompression failed") {}
};

// A container whose structure cannot be what the encoder wrote.
class EFormatError : public EZeridez {
public:
    using EZeridez::EZeridez;
};

}  // namespace zeridez
