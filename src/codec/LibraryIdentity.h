// The identity of the bound LZ4 library: what a verdict ("this setting
// rebuilds these packed bytes") was given by, so that a verdict is trusted
// only from the library that gave it.
//
// The identity is the SHA-256 of the library's version number, of the
// SHA-256 of its file (the code that runs), and of what it makes of every
// reference vector (ReferenceVectors.h: one per setting a type byte names).
// So another build, another file or a wrapper around the same file gets
// another identity, and so does a library that makes other bytes for any
// setting, at any level or acceleration, whatever its file.  It costs the
// vectors' compressions, some tens of milliseconds, paid once by whoever
// needs it (the encoder only when the database has a verdict store).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/ReferenceVectors.h"
#include "common/Sha256.h"

namespace zeridez {

// The identity of the library bound now; none without a library, without a
// readable file that is still the one loaded, or if any of its calls fails (a
// library that cannot compress the reference inputs gives no verdict worth
// keeping).
std::optional<TSha256> ComputeLibraryIdentity();

// The identity of a library of Version, whose file has the digest File and
// which made Results of the reference vectors.
TSha256 LibraryIdentityOf(int Version, const TSha256& File, const std::vector<TReferenceResult>& Results);

// Whether the verdict on a chunk of Type depends on its packed bytes, its
// type and the library alone, so that a digest of those bytes may stand for
// it: every setting a type byte names but the linked ones, whose rebuild
// also reads the plain bytes before the chunk.
bool VerdictByBytesAlone(TTypeCode Type);

}  // namespace zeridez
