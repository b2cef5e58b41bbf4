// SHA-256 (FIPS 180-4) of a byte string, for names and digests that must not
// collide: zeridez-db names each database file after the digest of its
// bytes, so two different streams never share a path however many files a
// database holds, and the verdict store vouches for a chunk by the digest of
// its packed bytes, so a chunk made to collide with a kept one would have to
// break SHA-256.  A cryptographic digest matters, since the inputs are
// anyone's files.  Speed matters less: the encoder digests each chunk on the
// worker that would otherwise compress it at level 12, which costs far more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeridez {

using TSha256 = std::array<uint8_t, 32>;

TSha256 Sha256(const uint8_t* Bytes, size_t Count);

// The first Digits hex digits (lower case) of Digest.
std::string HexDigits(const TSha256& Digest, size_t Digits);

}  // namespace zeridez
