// The identity of the bound LZ4 library: what a verdict ("level 12 rebuilds
// these packed bytes") was given by, so that a verdict is trusted only from
// the library that gave it.
//
// The identity is the SHA-256 of the library's version number and of what it
// makes of fixed reference inputs (ReferenceInput.h) under the settings the
// keep rule rebuilds: level 12 as a plain block and as a sub-block chunk, and
// a few other settings (another HC level, favor-decompression-speed, linked
// HC, the fast compressor), so that two builds of one version that compress
// differently get two identities.  It costs a few compressions of some
// hundred KiB: a few milliseconds, paid once by whoever needs it.
#pragma once

#include <cstdint>
#include <optional>

#include "common/Sha256.h"

namespace zeridez {

// The identity of the library bound now; none without a library, or if any
// of its calls fails (a library that cannot compress the reference inputs
// gives no verdict worth keeping).
std::optional<TSha256> ComputeLibraryIdentity();

// Whether the verdict on a chunk of Type depends on its packed bytes, its
// type and the library alone, so that a digest of those bytes may stand for
// it: every setting a type byte names but the linked ones, whose rebuild
// also reads the plain bytes before the chunk.
bool VerdictByBytesAlone(uint8_t Type);

}  // namespace zeridez
