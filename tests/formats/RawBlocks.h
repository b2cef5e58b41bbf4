// What the raw-block readers' tests share: the files those formats make from
// liblz4's blocks, a block of one byte repeated made by hand for plain sizes
// no test compresses, and a round trip through the real programs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez::formats_test {

// The 32-bit plain size, then the block.
inline fixture::TBytes SizePrefixed(uint32_t PlainSize, const fixture::TBytes& Block) {
    fixture::TBytes Out;
    fixture::PutLe32(Out, PlainSize);
    Out.insert(Out.end(), Block.begin(), Block.end());
    return Out;
}

// A mozLz4 file: the magic, the plain size, the block.
inline fixture::TBytes MozLz4File(uint32_t PlainSize, const fixture::TBytes& Block) {
    const fixture::TBytes Magic = {'m', 'o', 'z', 'L', 'z', '4', '0', '\0'};
    return fixture::Concat({Magic, SizePrefixed(PlainSize, Block)});
}

// PlainSize bytes 'z' as the sequences liblz4 writes for them: one literal,
// one match at offset 1, five last literals; at least 14 bytes.
inline fixture::TBytes RunBlock(uint64_t PlainSize) {
    fixture::TBytes Block = {0x1F, 'z', 0x01, 0x00};
    for (uint64_t Rest = PlainSize - 1 - 5 - 4 - 15;; Rest -= 255) {
        Block.push_back(static_cast<uint8_t>(Rest < 255 ? Rest : 255));
        if (Rest < 255) break;
    }
    Block.insert(Block.end(), {0x50, 'z', 'z', 'z', 'z', 'z'});
    return Block;
}

// Adds File with zeridez-db add (and Options), encodes it with zeridez e and
// decodes the container: the add's report, and whether d(e(x)) == x.
struct TRoundTrip {
    std::string Report;
    bool Same = false;
    size_t ContainerSize = 0;
};

inline TRoundTrip RoundTrip(const fixture::TBytes& File, const std::vector<std::string>& Options) {
    sandbox::TSandbox Box;
    const std::string Path = Box.Dir() + "/input";
    fixture::WriteFile(Path, File);
    std::vector<std::string> Arguments = {"add", "-v"};
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    Arguments.push_back(Path);
    TRoundTrip Result;
    const sandbox::TRunResult Add = Box.RunDb(Arguments);
    EXPECT_EQ(Add.Status, 0) << Add.Err;
    Result.Report = Add.Err;
    const std::string Input(File.begin(), File.end());
    const sandbox::TRunResult Encoded = Box.Run({"e"}, Input);
    EXPECT_EQ(Encoded.Status, 0) << Encoded.Err;
    const sandbox::TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    EXPECT_EQ(Decoded.Status, 0) << Decoded.Err;
    Result.Same = Decoded.Out == Input;
    Result.ContainerSize = Encoded.Out.size();
    return Result;
}

}  // namespace zeridez::formats_test
