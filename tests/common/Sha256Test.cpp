// The published test vectors, and the lengths at the padding's edges: 55
// bytes leave room for the length in the last block, 56 do not, 64 fill it.
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zeridez {
namespace {

std::string Hex(const std::string& Text) {
    return HexDigits(Sha256(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), 64);
}

TEST(Sha256, KnownDigests) {
    struct TCase {
        std::string Input;
        const char* Digest;
    };
    const TCase Cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 bytes: the length still fits the last block; 56: it does not.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Input.size());
        EXPECT_EQ(Hex(Case.Input), Case.Digest);
    }
}

TEST(Sha256, HexDigitsTakesThePrefix) {
    const TSha256 Digest = Sha256(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(HexDigits(Digest, 8), "ba7816bf");
    EXPECT_EQ(HexDigits(Digest, 80).size(), 64u);
}

}  // namespace
}  // namespace zeridez
