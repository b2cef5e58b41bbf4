// One pass over whole 64-byte blocks, then the padded tail (0x80, zeros, the
// length in bits, big-endian) in one or two more blocks.
#include "common/Sha256.h"

#include <cstring>

namespace zeridez {

namespace {

// One word per round, in this order; a change to any of them gives digests that are no longer
// SHA-256.
constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Bits must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit value.
constexpr uint32_t RotateRight(uint32_t Value, int Bits) { return (Value >> Bits) | (Value << (32 - Bits)); }

// Folds one block of exactly 64 bytes into State in place. Each call starts from what the last one
// left, so blocks must come in message order. All sums wrap modulo 2^32, as the algorithm
// requires.
void Compress(uint32_t (&State)[8], const uint8_t* Block) {
    uint32_t W[64];
    for (int I = 0; I < 16; ++I)
        W[I] = uint32_t{Block[4 * I]} << 24 | uint32_t{Block[4 * I + 1]} << 16 | uint32_t{Block[4 * I + 2]} << 8 |
               uint32_t{Block[4 * I + 3]};
    // Stretches the 16 message words to 64; each new word needs only words before it, so one
    // upward pass is enough.
    for (int I = 16; I < 64; ++I) {
        const uint32_t S0 = RotateRight(W[I - 15], 7) ^ RotateRight(W[I - 15], 18) ^ (W[I - 15] >> 3);
        const uint32_t S1 = RotateRight(W[I - 2], 17) ^ RotateRight(W[I - 2], 19) ^ (W[I - 2] >> 10);
        W[I] = W[I - 16] + S0 + W[I - 7] + S1;
    }
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    uint32_t E = State[4], F = State[5], G = State[6], H = State[7];
    for (int I = 0; I < 64; ++I) {
        const uint32_t T1 = H + (RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25)) + ((E & F) ^ (~E & G)) +
                            RoundConstants[I] + W[I];
        const uint32_t T2 =
            (RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
        // The shift runs from H down to A so that each variable takes its neighbour's old value;
        // in the other order one value would spread through them all.
        H = G;
        G = F;
        F = E;
        E = D + T1;
        D = C;
        C = B;
        B = A;
        A = T1 + T2;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
    State[5] += F;
    State[6] += G;
    State[7] += H;
}

}  // namespace

TSha256 Sha256(const uint8_t* Bytes, size_t Count) {
    uint32_t State[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const size_t Whole = Count / 64 * 64;
    for (size_t At = 0; At < Whole; At += 64) Compress(State, Bytes + At);
    uint8_t Tail[128] = {};
    const size_t Left = Count - Whole;
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (Left > 0) std::memcpy(Tail, Bytes + Whole, Left);
    Tail[Left] = 0x80;
    // The tail needs the marker byte and eight length bytes after what is left over: 55 bytes left
    // make exactly 64 and fit one block, 56 make 65 and take two.
    const size_t TailSize = Left + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t Bits = static_cast<uint64_t>(Count) * 8;
    // Fills the length from the last byte backwards, lowest byte first, which leaves it big-endian
    // at the end of the final block.
    for (int I = 0; I < 8; ++I) Tail[TailSize - 1 - I] = static_cast<uint8_t>(Bits >> (8 * I));
    for (size_t At = 0; At < TailSize; At += 64) Compress(State, Tail + At);
    TSha256 Digest{};
    for (int I = 0; I < 8; ++I)
        for (int J = 0; J < 4; ++J)
            Digest[static_cast<size_t>(4 * I + J)] = static_cast<uint8_t>(State[I] >> (24 - 8 * J));
    return Digest;
}

std::string HexDigits(const TSha256& Digest, size_t Digits) {
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    // Each byte gives its high half at an even index and its low half at the odd one after it, so
    // an odd Digits ends on a high half. A request beyond 64 stops at the digest's 64 digits.
    for (size_t I = 0; I < Digits && I / 2 < Digest.size(); ++I)
        Text.push_back(Hex[(Digest[I / 2] >> (I % 2 == 0 ? 4 : 0)) & 0xf]);
    return Text;
}

}  // namespace zeridez
