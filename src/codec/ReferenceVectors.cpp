// The reference vectors: their shapes and inputs, the record, and their run.
//
// The record is data: one line per type byte, recorded once with liblz4
// 1.9.4 and never made again by the code that checks against it.  A setting
// without a line is compressed all the same (the identity counts it), and
// the doctor says it has no record.
#include "codec/ReferenceVectors.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "codec/Chunk.h"

namespace zeridez {

namespace {

// Plain bytes of the shapes (ReferenceVectors.h).
constexpr int32_t BlockSize = 20000;
constexpr int32_t FastBlockSize = 70000;
constexpr int32_t LevelBlockSize = 0x20000;
constexpr int32_t LinkedBlockSize = 12000;
// A sub-block chunk: the first sub-block ends in TextTail bytes of text after
// its run of zeros, and the second holds SecondSubBlock bytes.
constexpr int32_t TextTail = 8192;
constexpr int32_t SecondSubBlock = 6000;
constexpr int32_t LevelSecondSubBlock = 4321;

struct TRecord {
    uint8_t Type;
    int32_t Size;
    uint32_t Crc;
};

// clang-format off
constexpr TRecord Records[] = {
    {0x01, 29181, 0x691d3511}, {0x02, 19681, 0x711bdd3f}, {0x21, 3379, 0xeb0fce5b},
    {0x22, 3141, 0xffdd130a}, {0x23, 2771, 0x6dc6777e}, {0x24, 3102, 0x6fe8adea},
    {0x25, 3452, 0x19ab5410}, {0x26, 3330, 0x62a4ccf8}, {0x27, 3351, 0x155a151f},
    {0x28, 3123, 0x29ef8683}, {0x29, 3482, 0x8c83d2d2}, {0x2A, 3037, 0xd5a4477c},
    {0x2B, 3218, 0xfc562208}, {0x41, 3306, 0x219435f8}, {0x42, 2915, 0xe061c2fe},
    {0x43, 2927, 0x9c34e07a}, {0x44, 3196, 0x9d0cbbf2}, {0x45, 3042, 0x0a8a1077},
    {0x46, 3056, 0x7b92e56a}, {0x47, 3336, 0x27ec3504}, {0x48, 3156, 0x27595696},
    {0x49, 2943, 0x7d49b404}, {0x4A, 3294, 0xfd6c41f7}, {0x4B, 3091, 0xc58d80ae},
    {0x6A, 3317, 0x618936fd}, {0x6B, 3232, 0x2c16ebf6}, {0x6C, 3167, 0xab1f877e},
    {0x81, 1734, 0x3d7f3d90}, {0x82, 1892, 0x4fafe96e}, {0x83, 1723, 0xb4285daa},
    {0x84, 1794, 0x255bfdf9}, {0x85, 1550, 0x24ae7c11}, {0x86, 1671, 0xdaa3f166},
    {0x87, 1729, 0xb415e662}, {0x88, 1558, 0x2188ab66}, {0x89, 1938, 0x8109ba5b},
    {0x8A, 1612, 0x2639fb15}, {0x8B, 2018, 0xa4c29018}, {0x8C, 1541, 0xf74d6bc5},
    {0xA1, 1642, 0xe766356c}, {0xA2, 2062, 0x7ac27244}, {0xA3, 1528, 0x01546444},
    {0xA4, 1699, 0xbd458867}, {0xA5, 2125, 0xe2cc486b}, {0xA6, 1904, 0xc98fd6ad},
    {0xA7, 2017, 0x610613b2}, {0xA8, 1800, 0x3aca3d43}, {0xA9, 1569, 0xeeed8f66},
    {0xAA, 1594, 0x76a956d3}, {0xAB, 1861, 0x0a823476}, {0xAC, 1729, 0x526300c6},
    {0xC0, 11987, 0xcb09c1ac}, {0xC1, 12466, 0xacc484eb}, {0xC2, 12213, 0x9e6384ae},
    {0xC3, 11823, 0xee3ed885}, {0xC4, 13712, 0xc4b7985e}, {0xC5, 12860, 0xe8fda684},
    {0xC6, 13704, 0x237d9759}, {0xC7, 13339, 0xdf36cf3c}, {0xC8, 14647, 0x147339bc},
    {0xC9, 13301, 0x6775d30b}, {0xCA, 14709, 0x36bcb604}, {0xCB, 14559, 0x0ec83caf},
    {0xCC, 15213, 0x27e16c2b}, {0xCD, 15634, 0xa88928ff}, {0xCE, 16718, 0xe3ba1bb0},
    {0xCF, 15971, 0xc529e82d}, {0xD0, 16487, 0x85d86158}, {0xD1, 16360, 0x1f84a8b5},
    {0xD2, 16503, 0x5d963353}, {0xD3, 16726, 0xb7bc69f9}, {0xD4, 17011, 0xb621008a},
    {0xD5, 16636, 0x4a9dbdc1}, {0xD6, 17094, 0x4d8bc1b5}, {0xD7, 17505, 0x913cb894},
    {0xD8, 18016, 0xaf4eb93b}, {0xD9, 17764, 0xc4f52968}, {0xDA, 19249, 0xa8158dac},
    {0xDB, 18003, 0xd7648ac0}, {0xDC, 18262, 0xb4140d94}, {0xDD, 18666, 0x9b93ce93},
    {0xDE, 18725, 0xb7ce7695}, {0xDF, 19574, 0xa995586e}, {0xE0, 3472, 0x2be9dd31},
    {0xE1, 2993, 0x49b90854}, {0xE2, 3214, 0xf51d8d2c}, {0xE3, 3642, 0xd902854a},
    {0xE4, 3856, 0xbcdbb8cd}, {0xE5, 3367, 0x36267f89}, {0xE6, 3808, 0x882b9edf},
    {0xE7, 3921, 0xea3a274b}, {0xE8, 4375, 0x47e41d7e}, {0xE9, 4118, 0xbe34a7ae},
    {0xEA, 4073, 0xc113a642}, {0xEB, 4330, 0xba9436c6}, {0xEC, 4486, 0xce8a0038},
    {0xED, 4294, 0x56b6acae}, {0xEE, 4539, 0x33bb32ae}, {0xEF, 4558, 0x8478c7fa},
    {0xF0, 4698, 0xf032d4c0}, {0xF1, 4600, 0x07d5f68b}, {0xF2, 4740, 0xc998f565},
    {0xF3, 4744, 0xf390c9c0}, {0xF4, 4630, 0xd0e4ca80}, {0xF5, 5111, 0x1d524abd},
    {0xF6, 4916, 0x6311ee58}, {0xF7, 5268, 0x5409e246}, {0xF8, 5249, 0x85f428ba},
    {0xF9, 5629, 0x2b124b89}, {0xFA, 5927, 0x8538c66e}, {0xFB, 4813, 0x4aef67d2},
    {0xFC, 4161, 0x63bec9e9}, {0xFD, 5413, 0x5c334fef}, {0xFE, 5836, 0x2bd933fd},
    {0xFF, 6291, 0x33bc28ba},
};
// clang-format on

TReferenceVector VectorOf(const TSetting& Setting) {
    TReferenceVector Vector;
    Vector.Setting = Setting;
    Vector.Type = SettingType(Setting);
    const bool Level = Setting.Mode == ESettingMode::HC && Setting.Parameter == CompressionLevel;
    if (Setting.Form == ESettingForm::SubBlocks) {
        Vector.PlainSize = SubBlockSize + (Level ? LevelSecondSubBlock : SecondSubBlock);
    } else if (Setting.Linked()) {
        Vector.DictionarySize = LinkedDictionarySize;
        Vector.PlainSize = LinkedBlockSize;
    } else {
        Vector.PlainSize = Level ? LevelBlockSize : Setting.Mode == ESettingMode::Fast ? FastBlockSize : BlockSize;
    }
    for (const TRecord& Record : Records)
        if (Record.Type == Vector.Type) {
            Vector.RecordedSize = Record.Size;
            Vector.RecordedCrc = Record.Crc;
        }
    return Vector;
}

}  // namespace

std::vector<uint8_t> ReferenceInput(int32_t Size, uint32_t Seed) {
    // Words from a small vocabulary, some random bytes and some runs: enough
    // structure for the parser's every path, fixed by a 32-bit LCG.
    static constexpr const char* Words[] = {"the ",   "zeridez ", "stream ", "block ", "of ",   "and ", "chunk ", "\n",
                                            "level ", "twelve ",  "0123",    ", ",     "data ", "LZ4 ", "frame ", "."};
    std::vector<uint8_t> Bytes;
    Bytes.reserve(static_cast<size_t>(Size));
    uint32_t State = Seed * 2654435761u + 1;
    const auto Next = [&State] {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    };
    while (static_cast<int32_t>(Bytes.size()) < Size) {
        const uint32_t Pick = Next();
        if (Pick % 16 < 12) {
            const std::string_view Word = Words[Pick % 13 + (Pick >> 20) % 4];
            Bytes.insert(Bytes.end(), Word.begin(), Word.end());
        } else if (Pick % 16 < 14) {
            for (uint32_t I = 0; I < 1 + (Pick >> 12) % 24; ++I) Bytes.push_back(static_cast<uint8_t>(Next()));
        } else {
            Bytes.insert(Bytes.end(), 1 + (Pick >> 12) % 300, static_cast<uint8_t>(Pick >> 4));
        }
    }
    Bytes.resize(static_cast<size_t>(std::max(Size, 0)));
    return Bytes;
}

const std::vector<TReferenceVector>& ReferenceVectors() {
    static const std::vector<TReferenceVector> All = [] {
        std::vector<TReferenceVector> List;
        for (const TSetting& Setting : AllSettings()) List.push_back(VectorOf(Setting));
        return List;
    }();
    return All;
}

std::vector<uint8_t> ReferenceVectorInput(const TReferenceVector& Vector) {
    const int32_t Size = Vector.DictionarySize + Vector.PlainSize;
    const bool Level = Vector.Setting.Mode == ESettingMode::HC && Vector.Setting.Parameter == CompressionLevel;
    if (Vector.Setting.Form != ESettingForm::SubBlocks || Level) return ReferenceInput(Size, Vector.Type);
    std::vector<uint8_t> Input(static_cast<size_t>(SubBlockSize - TextTail), 0);
    const std::vector<uint8_t> Text = ReferenceInput(Size - (SubBlockSize - TextTail), Vector.Type);
    Input.insert(Input.end(), Text.begin(), Text.end());
    return Input;
}

int32_t CompressReferenceVector(const TReferenceVector& Vector, const std::vector<uint8_t>& Input,
                                TMemoryStream& Buffer) {
    const uint8_t* const Plain = Input.data() + Vector.DictionarySize;
    if (Vector.Setting.Form == ESettingForm::SubBlocks) {
        const TChunkResult Chunk = CompressSubBlockChunk(Vector.Setting, Plain, Vector.PlainSize, Buffer);
        return Chunk.Success ? Chunk.PackedSize : 0;
    }
    // A block apart from its dictionary is moved away from it by the codec.
    const int32_t Made =
        CompressBlock(Vector.Setting, Plain, Vector.PlainSize, {Input.data(), Vector.DictionarySize}, Buffer);
    return std::max(Made, 0);
}

std::vector<TReferenceResult> RunReferenceVectors() {
    std::vector<TReferenceResult> Results;
    TMemoryStream Buffer;
    for (const TReferenceVector& Vector : ReferenceVectors()) {
        const std::vector<uint8_t> Input = ReferenceVectorInput(Vector);
        TReferenceResult Result;
        Result.Vector = &Vector;
        Result.Size = CompressReferenceVector(Vector, Input, Buffer);
        Result.Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Result.Size));
        Results.push_back(Result);
    }
    return Results;
}

std::string ReferenceName(const TSetting& Setting, int Last) {
    return std::string(Setting.Form == ESettingForm::SubBlocks ? "sub-block chunk, " : "plain block, ") +
           SettingRangeName(Setting, Last);
}

}  // namespace zeridez
