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
// More than WindowSize (65536), so the last 4464 bytes of the block have text before them that
// lies too far back for a match.
constexpr int32_t FastBlockSize = 70000;
// 131072 bytes, two whole windows; used for a plain block at HC level CompressionLevel, and among
// the sizes the assertion below holds to LongestText.
constexpr int32_t LevelBlockSize = 0x20000;
// Plain bytes only: the LinkedDictionarySize bytes of dictionary come on top, so the vector's
// input is the sum of the two.
constexpr int32_t LinkedBlockSize = 12000;
// A replayed block, after a history of ReplayedHistoryBlocks blocks of its size.
constexpr int32_t ReplayedHistoryBlocks = 3;
// A fixed-output block: short enough that every level packs it into the
// target whole (a block the call stops short in is no block of the setting).
constexpr int32_t FixedOutputBlockSize = 12000;
// Reading ahead: long enough that every level stops short of its end.
constexpr int32_t FixedOutputAheadSize = 40000;
// A sub-block chunk: the first sub-block ends in TextTail bytes of text after
// its run of zeros, and the second holds SecondSubBlock bytes.
constexpr int32_t TextTail = 8192;
// Together with TextTail this makes 8192 + 6000 = 14192 bytes of text at the end of such a chunk.
constexpr int32_t SecondSubBlock = 6000;
// Used instead of SecondSubBlock when the setting is HC at CompressionLevel, whose chunk is text
// from its first byte. It also enters LongestText, and with that the slice offsets in Text, so
// changing it can move the inputs of unrelated types.
constexpr int32_t LevelSecondSubBlock = 4321;

// One recorded line, found by its type code in VectorOf. The values hold only for the exact input
// bytes they were recorded from: a change to the generator, the pool, the stride or a shape's size
// changes inputs and leaves the affected lines without meaning.
struct TRecord {
    // Wider than a byte, since the table also holds codes such as 0x1F20.
    TTypeCode Type;
    // The packed length in bytes, the counterpart of what CompressReferenceVector returns.
    int32_t Size;
    // The counterpart of the ChunkCrc that RunReferenceVectors takes, with start value 0, over
    // just the packed bytes.
    uint32_t Crc;
};

// clang-format off
constexpr TRecord Records[] = {
    {0x01, 29048, 0xe7a0a23d}, {0x02, 18896, 0x4a116099},
    {0x03, 2183, 0x0b8dc1b0}, {0x04, 2177, 0xd8525931}, {0x05, 2236, 0x899808d2},
    {0x06, 2000, 0x68a7edf1}, {0x07, 1788, 0xa1e24bc8}, {0x08, 1936, 0x667e0478},
    {0x09, 1883, 0x09f63d19}, {0x0A, 1911, 0xaf7ce0a5}, {0x0B, 1860, 0xc8933616},
    {0x0C, 2082, 0x97fd987d}, {0x0D, 2247, 0x56f7f0a9}, {0x0E, 2427, 0x726254f0},
    {0x0F, 2282, 0x8147b20f},
    {0x21, 3359, 0x05cb0e1e},
    {0x22, 2989, 0x2f6ad15a}, {0x23, 3132, 0x8b9227e3}, {0x24, 3211, 0xa073389b},
    {0x25, 3337, 0x68c429ca}, {0x26, 3192, 0xa582de7d}, {0x27, 3513, 0x577214e3},
    {0x28, 3563, 0x794ff297}, {0x29, 3588, 0x74b0d146}, {0x2A, 3277, 0x745370b8},
    {0x2B, 3525, 0x4936a3b3}, {0x41, 2933, 0xbbfa3c43}, {0x42, 2972, 0x65eec85c},
    {0x43, 2704, 0x1d5e2bfd}, {0x44, 2836, 0xbb6a782d}, {0x45, 2924, 0x08a205fe},
    {0x46, 3111, 0xb8569cc9}, {0x47, 3276, 0xe27092a7}, {0x48, 3188, 0xafcb3851},
    {0x49, 3334, 0x6ab54844}, {0x4A, 3199, 0x0b0f30e9}, {0x4B, 3203, 0xf0633acd},
    {0x6A, 3329, 0x3d1bf48c}, {0x6B, 3475, 0xff6bac60}, {0x6C, 3473, 0xbaf068b4},
    {0x81, 1573, 0x4c71843b}, {0x82, 1458, 0xa07d1eeb}, {0x83, 1556, 0xe1709698},
    {0x84, 1591, 0xc65e848e}, {0x85, 1706, 0x505e97e0}, {0x86, 1860, 0x3a31359b},
    {0x87, 1825, 0x0153b14b}, {0x88, 1806, 0x7a2a9c1a}, {0x89, 1719, 0xf45e0f5e},
    {0x8A, 1845, 0x5d4ac534}, {0x8B, 1649, 0x7b8c86e4}, {0x8C, 1705, 0xd03093ba},
    {0xA1, 1592, 0x3d9d176e}, {0xA2, 1710, 0xe3718ef9}, {0xA3, 1615, 0x7211a150},
    {0xA4, 1646, 0x67d91cad}, {0xA5, 1508, 0x9e6186f5}, {0xA6, 1627, 0x6251f621},
    {0xA7, 1703, 0x56e3377e}, {0xA8, 1961, 0x65d25796}, {0xA9, 1799, 0xa5a89c40},
    {0xAA, 1621, 0xb256bcf4}, {0xAB, 1526, 0x3203b422}, {0xAC, 1838, 0x37742211},
    {0xC0, 12397, 0x8290e579}, {0xC1, 12776, 0x1b52c9cf}, {0xC2, 12721, 0xc20c4662},
    {0xC3, 13276, 0xd68b6381}, {0xC4, 13478, 0x9d2ebfaa}, {0xC5, 13870, 0xa1ed40ac},
    {0xC6, 14323, 0x2e95d4bd}, {0xC7, 14193, 0x73f60f68}, {0xC8, 14349, 0x10b409f5},
    {0xC9, 14765, 0x20332715}, {0xCA, 14942, 0x9250fe31}, {0xCB, 15283, 0xfb4dbe2a},
    {0xCC, 15257, 0x41956479}, {0xCD, 15778, 0x01a39af9}, {0xCE, 15897, 0x116d5f2c},
    {0xCF, 16193, 0x059308cf}, {0xD0, 16605, 0x523ea19f}, {0xD1, 16421, 0xa2dfe832},
    {0xD2, 16695, 0x3dd0cda8}, {0xD3, 16906, 0x596dd33b}, {0xD4, 16671, 0x162f4c91},
    {0xD5, 16912, 0x15f9f275}, {0xD6, 17780, 0x51f7f7fd}, {0xD7, 17674, 0x405e7aea},
    {0xD8, 17423, 0xdea02896}, {0xD9, 18239, 0x165ba73c}, {0xDA, 18266, 0x5b37d1ed},
    {0xDB, 19062, 0xb6fdb21f}, {0xDC, 18748, 0x055c3325}, {0xDD, 19116, 0x242b0398},
    {0xDE, 19656, 0x119ff7f8}, {0xDF, 19787, 0xdb1391e0}, {0xE0, 3073, 0x780e2d88},
    {0xE1, 2929, 0x493f637c}, {0xE2, 3233, 0x1a64f3fd}, {0xE3, 3287, 0x7ebf18fb},
    {0xE4, 3808, 0x02430473}, {0xE5, 3987, 0x6926ba17}, {0xE6, 4035, 0x5e92380b},
    {0xE7, 4170, 0x9dcde61e}, {0xE8, 4151, 0x183c77a9}, {0xE9, 4262, 0x27bc6735},
    {0xEA, 4311, 0xbaad5ffe}, {0xEB, 4512, 0x6d9f67df}, {0xEC, 4648, 0xe33a9459},
    {0xED, 4199, 0x96908e3e}, {0xEE, 4049, 0x7e69b363}, {0xEF, 4362, 0x4dda4c3f},
    {0xF0, 4854, 0xcc9a5f0f}, {0xF1, 4853, 0x2318d21c}, {0xF2, 4881, 0xa095d90f},
    {0xF3, 4661, 0x38e3206b}, {0xF4, 4959, 0x43e955d2}, {0xF5, 4625, 0x098015dc},
    {0xF6, 4659, 0x1728cd8f}, {0xF7, 4617, 0xcf8abdf7}, {0xF8, 5258, 0x93d133b6},
    {0xF9, 5765, 0x7ccedad1}, {0xFA, 5930, 0x1a4f0efb}, {0xFB, 6289, 0xdbc10385},
    {0xFC, 5857, 0xb0fe9a4c}, {0xFD, 5712, 0xfcf691dc}, {0xFE, 5395, 0xe4ed43e5},
    {0xFF, 4878, 0x1bf6c775},
    {0x10, 3631, 0xd77efe12}, {0x11, 3416, 0x757af4ab}, {0x12, 3491, 0x7f437382},
    {0x13, 3433, 0x138fb598}, {0x14, 3719, 0x84ef84f5}, {0x15, 3842, 0x4e204882},
    {0x16, 4067, 0x70b3456a}, {0x17, 4174, 0x5922bfda}, {0x18, 4674, 0x6af8b91c},
    {0x19, 4798, 0x23b46b07}, {0x1A, 4874, 0x5ee34a95}, {0x1B, 4977, 0x3c695e8c},
    {0x1C, 5328, 0xa23d7f5a}, {0x1D, 5423, 0x7cc4890a}, {0x1E, 5285, 0xeea59397},
    {0x1F20, 3585, 0x7c6eda76}, {0x1F21, 3600, 0x80ae6c17}, {0x1F22, 3319, 0x6677949a},
    {0x1F23, 3336, 0xb96b7692}, {0x1F24, 3234, 0x85bd367b}, {0x1F25, 3415, 0x8af0b755},
    {0x1F26, 3444, 0xa804c5a6}, {0x1F27, 3556, 0xb977f3cc}, {0x1F28, 3669, 0x0268b54d},
    {0x1F29, 4108, 0x5300c539}, {0x1F2A, 4239, 0xce5cd190}, {0x1F2B, 4062, 0x86a1d64d},
    {0x1F2C, 4067, 0x013da272}, {0x1F2D, 4470, 0xab920ba3}, {0x1F2E, 4632, 0x702ad2fb},
    {0x1F2F, 4582, 0x10b1fafe}, {0x1F30, 4783, 0xe19a0e07}, {0x1F31, 4850, 0xb3b81446},
    {0x1F32, 4595, 0x2ea23051}, {0x1F33, 4214, 0x3e0670db}, {0x1F34, 4354, 0xf272148f},
    {0x1F35, 4536, 0x482659ef}, {0x1F36, 4646, 0x03225cdb}, {0x1F37, 4459, 0x68ce65ef},
    {0x1F38, 4990, 0x5e2540a2}, {0x1F39, 5172, 0xce2ce863}, {0x1F3A, 5293, 0xdb4921e9},
    {0x1F3B, 4778, 0x57fe9c42}, {0x1F3C, 5339, 0x83726da4}, {0x1F3D, 5229, 0x92c918a0},
    {0x1F3E, 5097, 0xa7643185}, {0x1F3F, 5317, 0xb06e7395}, {0x1F40, 3693, 0xa2aea6d7},
    {0x1F41, 3570, 0xdec05c37}, {0x1F42, 3602, 0xbc15430f}, {0x1F43, 3763, 0xa147dd6e},
    {0x1F44, 3526, 0xefb79083}, {0x1F45, 3572, 0xf59f2341}, {0x1F46, 3886, 0xf5e4aa8c},
    {0x1F47, 3751, 0x97d20f7b}, {0x1F48, 3926, 0x10c5dd22}, {0x1F49, 3986, 0xe7d81147},
    {0x1F4A, 4299, 0xaaa27085}, {0x1F4B, 4250, 0x81155d97}, {0x1F4C, 4138, 0x18a87c65},
    {0x1F4D, 4218, 0x9d110726}, {0x1F4E, 4600, 0xe9480c8c}, {0x1F4F, 4468, 0x0fa73440},
    {0x1F50, 4400, 0xedaf0c76}, {0x1F51, 4576, 0xe2d8aaa3}, {0x1F52, 4507, 0xe5cf35ad},
    {0x1F53, 4389, 0x84db597c}, {0x1F54, 4436, 0x010d34d3}, {0x1F55, 4389, 0x10ebff1c},
    {0x1F56, 4835, 0xffa11e05}, {0x1F57, 5000, 0x21dc8da2}, {0x1F58, 4791, 0x0efe0c21},
    {0x1F59, 5509, 0x59a8fadd}, {0x1F5A, 5612, 0xb05d2bca}, {0x1F5B, 5560, 0xdf09be7b},
    {0x1F5C, 5721, 0xc17cc335}, {0x1F5D, 5694, 0x017e66b2}, {0x1F5E, 5768, 0x0f80ce4f},
    {0x1F5F, 5673, 0x5a1749b0}, {0x1F01, 20000, 0xf253a4ab}, {0x1F02, 20000, 0x3675c366},
    {0x1F60, 3394, 0xd5aa2ab5}, {0x1F61, 3251, 0xc21ac9c4}, {0x1F62, 3448, 0xbd42f352},
    {0x1F63, 3755, 0x737dca3d}, {0x1F64, 3622, 0x2b6e80e8}, {0x1F65, 3888, 0xe93d65f9},
    {0x1F66, 3691, 0x07cb7fa4}, {0x1F67, 3438, 0xb6937334}, {0x1F68, 3531, 0x7559c4e0},
    {0x1F69, 3748, 0xd73fd804}, {0x1F6A, 3957, 0xd5b5a7c6}, {0x1F6B, 4176, 0x765a43dd},
    {0x1F6C, 4320, 0xe75dd01d}, {0x1F6D, 4384, 0xd88163bf}, {0x1F6E, 5127, 0xf9b742dc},
    {0x1F6F, 4489, 0x242a6100}, {0x1F70, 4424, 0xbdff9a7a}, {0x1F71, 4095, 0x5bc74124},
    {0x1F72, 4185, 0x9a7923de}, {0x1F73, 3997, 0xbbf8ab8c}, {0x1F74, 4258, 0x437bf714},
    {0x1F75, 4191, 0x6a0c4c6e}, {0x1F76, 4428, 0x13c42cdc}, {0x1F77, 4418, 0x9af760c4},
    {0x1F78, 4980, 0xf0d1ac69}, {0x1F79, 4937, 0xcb536aa0}, {0x1F7A, 4816, 0x04e00dd9},
    {0x1F7B, 4881, 0xe452e657}, {0x1F7C, 5073, 0x3702ef22}, {0x1F7D, 5254, 0x61ce06dc},
    {0x1F7E, 5338, 0x7c9a7a3d}, {0x1F7F, 5690, 0x994a12d2}, {0x1F80, 3793, 0xf2132bc6},
    {0x1F81, 3630, 0x9f0be38d}, {0x1F82, 3334, 0xe3bc7a3e}, {0x1F83, 3576, 0x253d1a7f},
    {0x1F84, 3745, 0xe552eeb1}, {0x1F85, 3886, 0x7daf12e7}, {0x1F86, 3729, 0xd3f8745d},
    {0x1F87, 4225, 0x99f154b4}, {0x1F88, 4442, 0x1634340f}, {0x1F89, 4374, 0x6155bc19},
    {0x1F8A, 4167, 0xbfcf478e}, {0x1F8B, 4689, 0x258a173a}, {0x1F8C, 4643, 0xd38704d8},
    {0x1F8D, 4450, 0x36060cd0}, {0x1F8E, 4614, 0x1f7a61e1}, {0x1F8F, 5042, 0xcdfbf077},
    {0x1F90, 4707, 0x8c55d844}, {0x1F91, 4939, 0x2edcf80d}, {0x1F92, 5035, 0xfca36590},
    {0x1F93, 4739, 0xf99786c2}, {0x1F94, 4727, 0xce3204c1}, {0x1F95, 4979, 0xb43d8c26},
    {0x1F96, 4825, 0xf7b0a76d}, {0x1F97, 5070, 0xb0666046}, {0x1F98, 5051, 0x24b66892},
    {0x1F99, 5349, 0x1c3a7a6e}, {0x1F9A, 5400, 0x0d2cb62c}, {0x1F9B, 5380, 0x4fca5dcc},
    {0x1F9C, 5273, 0x2282ef5f}, {0x1F9D, 5741, 0x17488f0f}, {0x1F9E, 5780, 0x9090ccce},
    {0x1F9F, 5725, 0x25708f87},
    {0x1FA1, 4096, 0xb0bab470}, {0x1FA2, 4096, 0xd6ac7121}, {0x1FA3, 4096, 0x6c7187ae},
    {0x1FA4, 4096, 0x86ee4cab}, {0x1FA5, 4096, 0x45428c77}, {0x1FA6, 4096, 0x53663c1e},
    {0x1FA7, 4096, 0x58c80fae}, {0x1FA8, 4096, 0x6cf40d72}, {0x1FA9, 4096, 0x37814576},
    {0x1FAA, 4096, 0xadd8f8ad}, {0x1FAB, 4096, 0xd23ac985}, {0x1FAC, 4096, 0x5af130bb},

};
// clang-format on

// The fixed text of Size bytes for Seed.
std::vector<uint8_t> Generate(int32_t Size, uint32_t Seed) {
    // Words from a small vocabulary, some random bytes and some runs: enough
    // structure for the parser's every path, fixed by a 32-bit LCG.
    static constexpr const char* Words[] = {"the ",   "zeridez ", "stream ", "block ", "of ",   "and ", "chunk ", "\n",
                                            "level ", "twelve ",  "0123",    ", ",     "data ", "LZ4 ", "frame ", "."};
    std::vector<uint8_t> Bytes;
    Bytes.reserve(static_cast<size_t>(Size));
    // Unsigned arithmetic wraps modulo 2^32 by the language's rules, so every host gets the same
    // sequence; Seed 1 starts at 2654435762.
    uint32_t State = Seed * 2654435761u + 1;
    // Captures State by reference, so all draws come from one sequence and their order is part of
    // the output: one draw more or less changes everything after it. The low 8 bits are dropped
    // because the low bits of such a generator repeat after short periods; a draw is thus 24 bits
    // wide.
    const auto Next = [&State] {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    };
    // Each round appends one whole piece of 1 to 300 bytes, so the text can run up to 299 bytes
    // past Size before the cut below.
    while (static_cast<int32_t>(Bytes.size()) < Size) {
        // This one draw chooses the kind of piece and, from other bits, its word or its length.
        const uint32_t Pick = Next();
        // Of the 16 values of the low 4 bits, 0 to 11 give a word, 12 and 13 random bytes, 14 and
        // 15 a run.
        if (Pick % 16 < 12) {
            // The index is 0 to 12 plus 0 to 3, so it reaches at most 15, the last of the 16
            // words; a shorter list would be read past its end. For Pick 0x300000 it is 1 + 3 = 4,
            // which is "of ".
            const std::string_view Word = Words[Pick % 13 + (Pick >> 20) % 4];
            Bytes.insert(Bytes.end(), Word.begin(), Word.end());
        } else if (Pick % 16 < 14) {
            // 1 to 24 bytes, each the low 8 bits of a draw of its own. Pick stays as it was, so
            // the count does not change while the loop draws.
            for (uint32_t I = 0; I < 1 + (Pick >> 12) % 24; ++I) Bytes.push_back(static_cast<uint8_t>(Next()));
        } else {
            // A run of 1 to 300 equal bytes, the length from bits 12 up and the value from bits 4
            // to 11. Pick 0x0634FE has low bits 14 and gives 99 + 1 = 100 bytes of 0x4F.
            Bytes.insert(Bytes.end(), 1 + (Pick >> 12) % 300, static_cast<uint8_t>(Pick >> 4));
        }
    }
    // Cuts the last piece where it ran past Size.
    Bytes.resize(static_cast<size_t>(std::max(Size, 0)));
    return Bytes;
}

// Every vector's text is a slice of one text, made once: at an offset of
// PoolStride bytes per type byte, within the first PoolSize - LongestText
// bytes, so that the longest slice still fits.
constexpr int32_t PoolSize = 512 << 10;
// The level's sub-block chunk, which is all text. Text also subtracts this from PoolSize to get
// its modulus, so a new value can shift the slices of many types, not just the longest one.
constexpr int32_t LongestText = SubBlockSize + LevelSecondSubBlock;
// Neighbouring type codes start 4099 bytes apart, far less than a slice is long, so their texts
// overlap but do not begin alike.
constexpr int32_t PoolStride = 4099;
// Part of the record's inputs: another seed makes another pool and so other bytes for every
// vector.
constexpr uint32_t PoolSeed = 1;
// Text does not check its bounds, so a shape that outgrew LongestText could read past the pool's
// end. A vector's dictionary counts too, as it lies in the same slice: a replayed block needs (3 +
// 1) * 20000 = 80000 bytes.
static_assert(LevelBlockSize <= LongestText && FastBlockSize <= LongestText &&
              LinkedDictionarySize + LinkedBlockSize <= LongestText &&
              (ReplayedHistoryBlocks + 1) * BlockSize <= LongestText && FixedOutputAheadSize <= LongestText &&
              SecondSubBlock <= LevelSecondSubBlock + TextTail);

// Returns a copy of the type's slice. Size must lie between 0 and LongestText.
std::vector<uint8_t> Text(int32_t Size, TTypeCode Type) {
    // Made on the first call and kept for the life of the program; the language makes this
    // initialization safe when threads arrive together.
    static const std::vector<uint8_t> Pool = Generate(PoolSize, PoolSeed);
    // The remainder is below PoolSize - LongestText, so At + Size stays inside the pool for every
    // permitted Size. Before the remainder is taken, type 0x02 gives 8198 and type 0x1F20 gives
    // 7968 * 4099 = 32660832.
    const auto At = static_cast<long>(Type) * PoolStride % (PoolSize - LongestText);
    return std::vector<uint8_t>(Pool.begin() + At, Pool.begin() + At + Size);
}

// Turns a setting into its vector by choosing the sizes and looking up the record; no input is
// made here. The tests run from the form to the mode and the first that fits decides, so a
// sub-block setting never gets a dictionary from this function.
TReferenceVector VectorOf(const TSetting& Setting) {
    TReferenceVector Vector;
    Vector.Setting = Setting;
    Vector.Type = SettingType(Setting);
    // ReferenceVectorInput makes the same test to choose between all text and zeros with text; the
    // two must stay alike, or sizes and content would belong to different shapes.
    const bool Level = Setting.Mode == ESettingMode::HC && Setting.Parameter == CompressionLevel;
    if (Setting.Form == ESettingForm::SubBlocks) {
        Vector.PlainSize = SubBlockSize + (Level ? LevelSecondSubBlock : SecondSubBlock);
    } else if (Setting.Linked()) {
        Vector.DictionarySize = LinkedDictionarySize;
        Vector.PlainSize = LinkedBlockSize;
    } else if (Setting.Replayed()) {
        // 3 * 20000 = 60000 bytes, which CompressReferenceVector divides by HistoryBlocks again to
        // get the length of each history block.
        Vector.DictionarySize = ReplayedHistoryBlocks * BlockSize;
        Vector.HistoryBlocks = ReplayedHistoryBlocks;
        Vector.PlainSize = BlockSize;
    } else {
        const bool Fixed = Setting.Mode == ESettingMode::FixedOutputFast || Setting.Mode == ESettingMode::FixedOutputHC;
        // The order matters: a fixed-output mode takes its 12000 bytes before ReadsAhead is asked.
        // Fast blocks get 70000 bytes, and what is left, such as HC at other levels, gets 20000.
        Vector.PlainSize = Level                                ? LevelBlockSize
                           : Fixed                              ? FixedOutputBlockSize
                           : Setting.ReadsAhead()               ? FixedOutputAheadSize
                           : Setting.Mode == ESettingMode::Fast ? FastBlockSize
                                                                : BlockSize;
    }
    // Without a matching line both recorded fields keep the values that TReferenceVector starts
    // with.
    for (const TRecord& Record : Records)
        if (Record.Type == Vector.Type) {
            Vector.RecordedSize = Record.Size;
            Vector.RecordedCrc = Record.Crc;
        }
    return Vector;
}

}  // namespace

// The list is built once, in the order of AllSettings, and does not change afterwards, so pointers
// to its elements stay valid; RunReferenceVectors hands such pointers out.
const std::vector<TReferenceVector>& ReferenceVectors() {
    static const std::vector<TReferenceVector> All = [] {
        std::vector<TReferenceVector> List;
        for (const TSetting& Setting : AllSettings()) List.push_back(VectorOf(Setting));
        return List;
    }();
    return All;
}

// Returns the dictionary and the plain bytes in one piece, dictionary first, as
// CompressReferenceVector expects them.
std::vector<uint8_t> ReferenceVectorInput(const TReferenceVector& Vector) {
    const int32_t Size = Vector.DictionarySize + Vector.PlainSize;
    const bool Level = Vector.Setting.Mode == ESettingMode::HC && Vector.Setting.Parameter == CompressionLevel;
    if (Vector.Setting.Form != ESettingForm::SubBlocks || Level) return Text(Size, Vector.Type);
    std::vector<uint8_t> Input(static_cast<size_t>(SubBlockSize - TextTail), 0);
    // The rest of the input after the zeros, 8192 + 6000 = 14192 bytes. The slice runs across the
    // sub-block boundary: its first 8192 bytes finish the first sub-block and the other 6000 are
    // the second.
    const std::vector<uint8_t> Tail = Text(Size - (SubBlockSize - TextTail), Vector.Type);
    Input.insert(Input.end(), Tail.begin(), Tail.end());
    return Input;
}

// Input must be what ReferenceVectorInput made for the same vector, since the sizes in Vector are
// used on it unchecked. The result is the packed length, or 0 if the compression failed.
int32_t CompressReferenceVector(const TReferenceVector& Vector, const std::vector<uint8_t>& Input,
                                TMemoryStream& Buffer) {
    const uint8_t* const Plain = Input.data() + Vector.DictionarySize;
    if (Vector.Setting.Form == ESettingForm::SubBlocks) {
        const TChunkResult Chunk = CompressSubBlockChunk(Vector.Setting, Plain, Vector.PlainSize, Buffer);
        return Chunk.Success ? Chunk.PackedSize : 0;
    }
    // A block apart from its dictionary is moved away from it by the codec.
    const std::vector<int32_t> Blocks(static_cast<size_t>(Vector.HistoryBlocks),
                                      Vector.HistoryBlocks > 0 ? Vector.DictionarySize / Vector.HistoryBlocks : 0);
    // Blocks lists the history's block lengths, three of 20000 for a replayed setting, and is
    // empty for the others. The codec gets pointers into Input and Blocks, so both have to live
    // through the call.
    const int32_t Made =
        CompressBlock(Vector.Setting, Plain, Vector.PlainSize,
                      {Input.data(), Vector.DictionarySize, Blocks.data(), Vector.HistoryBlocks}, Buffer);
    // A negative result becomes 0, because RunReferenceVectors casts the size to size_t, where -1
    // would be an enormous length.
    return std::max(Made, 0);
}

// Gives one result per vector, in the order of ReferenceVectors. A vector that fails to compress
// still gets its entry, with size 0, so the two lists keep the same indexes.
std::vector<TReferenceResult> RunReferenceVectors() {
    std::vector<TReferenceResult> Results;
    TMemoryStream Buffer;
    for (const TReferenceVector& Vector : ReferenceVectors()) {
        const std::vector<uint8_t> Input = ReferenceVectorInput(Vector);
        TReferenceResult Result;
        // Points into the static list, so results may outlive this call.
        Result.Vector = &Vector;
        Result.Size = CompressReferenceVector(Vector, Input, Buffer);
        // Taken before the next round, which uses the same Buffer again. It covers only the Size
        // packed bytes, as the buffer may hold more than those.
        Result.Crc = ChunkCrc(0, Buffer.Memory(), static_cast<size_t>(Result.Size));
        Results.push_back(Result);
    }
    return Results;
}

// The prefix comes from the form of Setting alone, so a range named with Last should hold settings
// of one form.
std::string ReferenceName(const TSetting& Setting, int Last) {
    return std::string(Setting.Form == ESettingForm::SubBlocks ? "sub-block chunk, " : "plain block, ") +
           SettingRangeName(Setting, Last);
}

}  // namespace zeridez
