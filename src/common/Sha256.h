// SHA-256 (FIPS 180-4) of a byte string, for names that must not collide:
// zeridez-db names each database file after the digest of its bytes, so two
// different streams never share a path however many files a database holds.
// Speed does not matter here (a database file is a few kilobytes); a
// cryptographic digest does, since the inputs are anyone's files.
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
