// The random source of the test fixtures and of the benchmark tools:
// splitmix64, tiny, fast and the same on every host and standard library, so
// that a seed names the same bytes everywhere (a fixture's, a benchmark
// corpus's).  Header-only, so that the benchmark tools take it without the
// test framework.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeridez::fixture {

class TRandom {
public:
    explicit TRandom(uint64_t Seed) : FState(Seed) {}

    uint64_t Next() {
        uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    // Below Bound (above 0); the remainder's slight bias does not matter here.
    uint32_t Below(uint32_t Bound) { return static_cast<uint32_t>(Next() % Bound); }
    // Uniform in [0, 1), from the top 53 bits of a draw.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    // Log-uniform in [Low, High] (Low above 0): as many values per octave.
    int64_t LogUniform(int64_t Low, int64_t High) {
        const double From = std::log(static_cast<double>(Low));
        return static_cast<int64_t>(std::exp(From + Unit() * (std::log(static_cast<double>(High)) - From)));
    }
    // Count bytes, each the top byte of one draw.
    std::string Bytes(size_t Count) {
        std::string Out(Count, '\0');
        for (char& Byte : Out) Byte = static_cast<char>(Next() >> 56);
        return Out;
    }

private:
    uint64_t FState;
};

}  // namespace zeridez::fixture
