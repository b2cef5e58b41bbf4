// Containers that claim more than they hold, or hold what costs the decoder
// most per byte, through the real executable under an address-space limit:
// millions of rows, every row longer compressed than its slot, gaps and raw
// blocks that claim 2 GiB.  Each ends with the bytes it stands for, or with
// status 217, one line, and a prefix of those bytes; never with a kill.  A
// checked container damaged in each of its fields, or cut short: status 217,
// one line, and nothing written past the damage.  And a library that refuses
// to compress: decoding fails, encoding keeps the chunk raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ContainerBuilder.h"
#include "support/Fixture.h"
#include "support/Sandbox.h"

namespace zeridez {
namespace {

using namespace fixture;
using sandbox::TRunOptions;
using sandbox::TRunResult;
using sandbox::TSandbox;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;  // sanitizers reserve address space beyond any small limit
#else
constexpr bool Sanitized = false;
#endif

std::string Text(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

bool IsPrefix(const std::string& Part, const TBytes& Whole) { return Text(Whole).rfind(Part, 0) == 0; }

// One stream block of Count rows, row I being Variants[I % size], each
// followed by a gap of I % 3 bytes; built field by field, as millions of rows
// would be too slow through the row builder.
void ManyRows(TContainerBuilder& C, int32_t Count, const std::vector<TRow>& Variants) {
    std::vector<TBytes> Packed;
    for (const TRow& Row : Variants) Packed.push_back(Recompressed(Row));
    const TBytes Gaps[] = {TBytes{}, Repeated(1, 'g'), Repeated(2, 'h')};
    C.Int32(Count);
    int64_t Total = 0;
    for (int32_t I = 0; I < Count; ++I) {
        const TRow& Row = Variants[static_cast<size_t>(I) % Variants.size()];
        C.Byte(Row.Type).Int32(static_cast<int32_t>(Row.Plain.size()));
        Total += static_cast<int64_t>(Row.Plain.size());
    }
    C.Int64(Total);
    for (int32_t I = 0; I < Count; ++I) C.Append(Variants[static_cast<size_t>(I) % Variants.size()].Plain);
    C.Int32(0);
    for (int32_t I = 0; I < Count; ++I) {
        const TBytes& Gap = Gaps[I % 3];
        C.Expect(Packed[static_cast<size_t>(I) % Variants.size()]);
        C.Int32(static_cast<int32_t>(Gap.size())).Append(Gap).Expect(Gap);
    }
}

struct THostileCase {
    const char* Name;
    std::function<TContainerBuilder()> Build;
    const char* Error;  // nullptr: decodes completely
};

const THostileCase HostileCases[] = {
    {"HugeRowCountWithFewRows",
     [] {
         TContainerBuilder C;
         C.Raw(Repeated(3, 'r')).Int32(INT_MAX);
         for (int I = 0; I < 1000000; ++I) C.Byte(2).Int32(I % 100);
         return C;
     },
     "Stream read error"},
    {"TenMillionEmptyRows",
     [] {
         TContainerBuilder C;
         ManyRows(C, 10000000, {{2, TBytes{}}, {1, TBytes{}}, {2, TBytes{}}, {0, TBytes{}}});
         C.End();
         return C;
     },
     nullptr},
    // Random bytes come back one byte longer as a plain block and ten bytes
    // longer as a sub-block chunk.
    {"EveryRowSpilling",
     [] {
         std::vector<TRow> Variants;
         for (uint32_t I = 0; I < 61; ++I)
             Variants.push_back({static_cast<uint8_t>(1 + I % 2), Incompressible(1 + I % 9, 500 + I)});
         TContainerBuilder C;
         ManyRows(C, 400000, Variants);
         C.End();
         return C;
     },
     nullptr},
    {"GapClaimingTwoGibibytes",
     [] {
         TContainerBuilder C;
         C.Streams({{2, Compressible(3000, 1)}}, {Incompressible(5, 2), Incompressible(7, 3)});
         const TBytes Present = Incompressible(3 << 20, 4);
         C.Int32(1).Byte(1).Int32(2000).Int64(2000).Append(Compressible(2000, 5));
         C.Int32(INT_MAX).Append(Present).Expect(Present);
         return C;
     },
     "Stream read error"},
    {"RawBlockClaimingTwoGibibytes",
     [] {
         TContainerBuilder C;
         C.Raw(Incompressible(10, 6));
         const TBytes Present = Incompressible(3 << 20, 7);
         C.Int32(0).Int32(INT_MAX).Append(Present).Expect(Present);
         return C;
     },
     "Stream read error"},
    // A header claiming almost 2 GiB of data: the block cannot be held under
    // the limit, and nothing of it is written.
    {"DataAreaClaimingTwoGibibytes",
     [] {
         TContainerBuilder C;
         C.Raw(Incompressible(10, 8));
         C.Int32(2).Byte(2).Int32(0x40000000).Byte(1).Int32(0x3FFFFFFF).Int64(0x7FFFFFFF).Append(Repeated(100, 'd'));
         return C;
     },
     "Out of memory"},
};

void PrintTo(const THostileCase& Case, std::ostream* Out) { *Out << Case.Name; }

class HostileContainer : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileContainer, EndsWithinBoundedMemory) {
    if (Sanitized) GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
    const THostileCase& Case = GetParam();
    const TContainerBuilder Container = Case.Build();
    TSandbox Box;
    TRunOptions Limited;
    Limited.AddressSpaceLimit = 1ull << 30;
    const TRunResult Run = Box.Run({"d"}, Text(Container.Bytes()), Limited);
    if (!Case.Error) {
        EXPECT_EQ(Run.Status, 0) << Run.Err;
        EXPECT_TRUE(Run.Out == Text(Container.Expected())) << "output of " << Run.Out.size() << " bytes";
        return;
    }
    EXPECT_EQ(Run.Status, 217);
    EXPECT_EQ(Run.Err, std::string("zeridez: ") + Case.Error + "\n");
    EXPECT_TRUE(IsPrefix(Run.Out, Container.Expected())) << "output of " << Run.Out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Claims, HostileContainer, ::testing::ValuesIn(HostileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------ damaged checked containers

// A checked container of a raw block (raw block 1) and two stream blocks
// (blocks 1 and 2), one row of another setting among them.
TContainerBuilder CheckedSample() {
    TContainerBuilder C;
    C.Checked()
        .Raw(Incompressible(50, 60))
        .Streams({{2, Compressible(4000, 61)}, {1, Compressible(3000, 62)}},
                 {Incompressible(5, 63), Incompressible(6, 64), Incompressible(7, 65)})
        .Streams({{0x29, Compressible(2000, 66), PlainBlock(Compressible(2000, 66), 9)}, {2, Compressible(1500, 67)}},
                 {Incompressible(3, 68), TBytes{}, Incompressible(4, 69)})
        .End();
    return C;
}

using TLayout = std::vector<TContainerBuilder::TBlockLayout>;
constexpr size_t RawA = 0, BlockB = 1, BlockC = 2, EndOfIt = 3;  // in the layout

struct TDamageCase {
    const char* Name;
    std::function<void(TBytes&, const TLayout&)> Damage;
    // The line after "zeridez: ", or its start when Prefix; nullptr for any
    // one line.
    const char* Error;
    bool Prefix;
    // The output is at most Limit bytes, and its first Good bytes are the
    // true ones; with Good equal to Limit it is exactly those.
    std::function<size_t(const TLayout&)> Good;
    std::function<size_t(const TLayout&)> Limit;
};

size_t None(const TLayout&) { return 0; }
size_t Whole(const TLayout& L) { return L[EndOfIt].OutBegin; }
size_t Unbounded(const TLayout&) { return SIZE_MAX; }

const TDamageCase DamageCases[] = {
    // A count whose sign flipped ends the container early: the bytes after
    // it are no end record of this output.
    {"CountSignFlipped", [](TBytes& B, const TLayout& L) { B[L[BlockC].Count + 3] ^= 0x80; },
     "Damaged container: the output has ", true, [](const TLayout& L) { return L[BlockB].OutEnd; },
     [](const TLayout& L) { return L[BlockB].OutEnd; }},
    {"CountOfOneRowFewer", [](TBytes& B, const TLayout& L) { B[L[BlockB].Count] = 1; }, "Malformed stream block: ",
     true, [](const TLayout& L) { return L[BlockB].OutBegin; }, [](const TLayout& L) { return L[BlockB].OutBegin; }},
    {"TypeIntoAnotherSetting", [](TBytes& B, const TLayout& L) { B[L[BlockC].Rows[1]] = 0xC0; },
     "chunk 2 of block 2 does not rebuild with this LZ4 library", false,
     [](const TLayout& L) { return L[BlockC].RowsOut[1]; }, [](const TLayout& L) { return L[BlockC].RowsOut[1]; }},
    {"TypeIntoNoSetting", [](TBytes& B, const TLayout& L) { B[L[BlockC].Rows[1]] = 0x2D; },
     "Malformed stream block: stream 1 has the unknown type 45", false,
     [](const TLayout& L) { return L[BlockC].OutBegin; }, [](const TLayout& L) { return L[BlockC].OutBegin; }},
    {"SizeOfARow", [](TBytes& B, const TLayout& L) { ++B[L[BlockB].Rows[0] + 1]; },
     "Malformed stream block: total 7000 but the stream sizes add up to 7001", false,
     [](const TLayout& L) { return L[BlockB].OutBegin; }, [](const TLayout& L) { return L[BlockB].OutBegin; }},
    // The head holds together, and the rows' bytes are cut elsewhere.
    {"SizesOfTwoRowsTogether",
     [](TBytes& B, const TLayout& L) {
         ++B[L[BlockB].Rows[0] + 1];
         --B[L[BlockB].Rows[1] + 1];
     },
     "chunk 1 of block 1 does not rebuild with this LZ4 library", false,
     [](const TLayout& L) { return L[BlockB].RowsOut[0]; }, [](const TLayout& L) { return L[BlockB].RowsOut[0]; }},
    {"DataOfTheFirstRow", [](TBytes& B, const TLayout& L) { B[L[BlockB].Data[0] + 100] ^= 0x01; },
     "chunk 1 of block 1 does not rebuild with this LZ4 library", false,
     [](const TLayout& L) { return L[BlockB].RowsOut[0]; }, [](const TLayout& L) { return L[BlockB].RowsOut[0]; }},
    {"DataOfALaterRow", [](TBytes& B, const TLayout& L) { B[L[BlockC].Data[1] + 10] ^= 0x20; },
     "chunk 2 of block 2 does not rebuild with this LZ4 library", false,
     [](const TLayout& L) { return L[BlockC].RowsOut[1]; }, [](const TLayout& L) { return L[BlockC].RowsOut[1]; }},
    {"RowCheck", [](TBytes& B, const TLayout& L) { B[L[BlockB].Rows[1] + 5] ^= 0x01; },
     "chunk 2 of block 1 does not rebuild with this LZ4 library", false,
     [](const TLayout& L) { return L[BlockB].RowsOut[1]; }, [](const TLayout& L) { return L[BlockB].RowsOut[1]; }},
    // Raw bytes are checked at the end of their block: a damaged one may be
    // written, nothing after its block is.
    {"GapByte", [](TBytes& B, const TLayout& L) { B[L[BlockB].Gaps[2] + 4 + 2] ^= 0x01; },
     "Damaged container: the gaps of block 1 differ from their check", false,
     [](const TLayout& L) { return L[BlockB].OutEnd - 7 + 2; }, [](const TLayout& L) { return L[BlockB].OutEnd; }},
    // The records after it are misread: a failure, whatever it turns out to be.
    {"GapLength", [](TBytes& B, const TLayout& L) { --B[L[BlockB].Gaps[1]]; }, nullptr, false,
     [](const TLayout& L) { return L[BlockB].RowsOut[1] - 6; }, Unbounded},
    {"RawByte", [](TBytes& B, const TLayout& L) { B[L[RawA].Gaps[0] + 4 + 10] ^= 0x01; },
     "Damaged container: raw block 1 differs from its check", false, [](const TLayout&) { return size_t{10}; },
     [](const TLayout&) { return size_t{50}; }},
    {"RawLength", [](TBytes& B, const TLayout& L) { --B[L[RawA].Gaps[0]]; },
     "Damaged container: raw block 1 differs from its check", false, [](const TLayout&) { return size_t{49}; },
     [](const TLayout&) { return size_t{49}; }},
    {"RawCheckOfAStreamBlock", [](TBytes& B, const TLayout& L) { B[L[BlockB].RawCheck] ^= 0x01; },
     "Damaged container: the gaps of block 1 differ from their check", false,
     [](const TLayout& L) { return L[BlockB].OutEnd; }, [](const TLayout& L) { return L[BlockB].OutEnd; }},
    {"MarkerVersion", [](TBytes& B, const TLayout&) { B[12] = 3; }, "Unsupported container extension version 3", false,
     None, None},
    {"MarkerType", [](TBytes& B, const TLayout&) { B[4] = 0x5B; },
     "Malformed stream block: total 39342682 but the stream sizes add up to 0", false, None, None},
    {"EndRecordLength", [](TBytes& B, const TLayout& L) { B[L[EndOfIt].EndRecord] ^= 0x01; },
     "Damaged container: the output has ", true, Whole, Whole},
    {"EndRecordDigest", [](TBytes& B, const TLayout& L) { B[L[EndOfIt].EndRecord + 8 + 5] ^= 0x01; },
     "Damaged container: the output differs from the digest in its end record", false, Whole, Whole},
    // A block of 2^31 - 1 rows made of the end record: refused, whatever
    // field of it fails first.
    {"EndMarkerMadePositive", [](TBytes& B, const TLayout& L) { B[L[EndOfIt].Count + 3] ^= 0x80; }, nullptr, false,
     Whole, Whole},
    {"CutInsideTheEndRecord", [](TBytes& B, const TLayout&) { B.pop_back(); }, "Stream read error", false, Whole,
     Whole},
    {"CutAfterTheEndMarker", [](TBytes& B, const TLayout& L) { B.resize(L[EndOfIt].EndRecord); }, "Stream read error",
     false, Whole, Whole},
    {"CutInsideADataArea", [](TBytes& B, const TLayout& L) { B.resize(L[BlockC].Data[1] + 5); }, "Stream read error",
     false, [](const TLayout& L) { return L[BlockB].OutEnd; }, [](const TLayout& L) { return L[BlockB].OutEnd; }},
};

void PrintTo(const TDamageCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DamagedCheckedContainer : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(DamagedCheckedContainer, EndsWith217AndOneLineAndNothingPastTheDamage) {
    const TDamageCase& Case = GetParam();
    const TContainerBuilder Container = CheckedSample();
    const TLayout& L = Container.Layout();
    ASSERT_EQ(L.size(), 4u);
    TBytes Damaged = Container.Bytes();
    Case.Damage(Damaged, L);
    ASSERT_FALSE(Damaged == Container.Bytes());
    const size_t Good = Case.Good(L);
    const size_t Limit = Case.Limit(L);
    TSandbox Box;
    TRunOptions One;
    One.OneProcessor = true;
    for (const TRunOptions& Options : {TRunOptions{}, One}) {
        SCOPED_TRACE(Options.OneProcessor ? "one processor" : "every processor");
        const TRunResult Run = Box.Run({"d"}, Text(Damaged), Options);
        EXPECT_EQ(Run.Status, 217);
        ASSERT_TRUE(Run.Err.starts_with("zeridez: ") && Run.Err.ends_with("\n")) << Run.Err;
        EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
        if (Case.Error) {
            const std::string Line = Run.Err.substr(9, Run.Err.size() - 10);
            if (Case.Prefix) {
                EXPECT_TRUE(Line.starts_with(Case.Error)) << Line;
            } else {
                EXPECT_EQ(Line, Case.Error);
            }
        }
        EXPECT_LE(Run.Out.size(), Limit);
        const std::string True = Text(Container.Expected());
        EXPECT_EQ(Run.Out.substr(0, Good), True.substr(0, std::min(Good, Run.Out.size())));
        if (Good == Limit) {
            EXPECT_EQ(Run.Out.size(), Good);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedCheckedContainer, ::testing::ValuesIn(DamageCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CheckedSample, DecodesExactlyUndamaged) {
    const TContainerBuilder Container = CheckedSample();
    TSandbox Box;
    const TRunResult Run = Box.Run({"d"}, Text(Container.Bytes()));
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_TRUE(Run.Out == Text(Container.Expected()));
}

// ------------------------------------------------------ a refusing library

// The stand-in refuses blocks whose plain bytes begin with this marker.
TBytes Marked(size_t Size, uint32_t Seed) {
    const std::string Marker = "REFUSE THIS BLOCK";
    TBytes Bytes = Compressible(Size, Seed);
    std::copy(Marker.begin(), Marker.end(), Bytes.begin());
    return Bytes;
}

void UseRefusingLibrary(const TSandbox& Box) {
    std::filesystem::create_symlink(ZERIDEZ_LZ4_REFUSING, Box.Dir() + "/liblz4.so.1");
}

TEST(RefusingLibrary, DecodingARefusedStreamFails) {
    // A plain block refused, and a sub-block chunk whose second block is.
    TBytes SubBlocks = Compressible(0x40000, 10);
    const TBytes Mark = Marked(100, 11);
    std::copy(Mark.begin(), Mark.end(), SubBlocks.begin() + 0x30000);
    for (const TRow& Refused : {TRow{2, Marked(5000, 12)}, TRow{1, SubBlocks}}) {
        TContainerBuilder Before;
        Before.Raw(Incompressible(20, 13)).Streams({{2, Compressible(4000, 14)}}, {TBytes{}, Incompressible(3, 15)});
        TContainerBuilder Container = Before;
        const TBytes Gap = Incompressible(4, 16);
        Container.Streams({Refused, {1, Compressible(3000, 17)}}, {Gap, TBytes{}, TBytes{}}).End();
        TSandbox Box(false);
        UseRefusingLibrary(Box);
        const TRunResult Run = Box.Run({"d"}, Text(Container.Bytes()));
        SCOPED_TRACE("chunk type " + std::to_string(Refused.Type));
        EXPECT_EQ(Run.Status, 217);
        EXPECT_EQ(Run.Err, "zeridez: Stream recompression failed\n");
        TBytes Written = Before.Expected();
        Written.insert(Written.end(), Gap.begin(), Gap.end());
        // A sub-block chunk goes out sub-block by sub-block: the one before
        // the refused one is written.
        if (Refused.Type == 1) {
            const TBytes Chunk = SubBlockChunk(SubBlocks);
            Written.insert(Written.end(), Chunk.begin(), Chunk.begin() + fixture::SubBlocksOf(Chunk).front().Length);
        }
        EXPECT_TRUE(Run.Out == Text(Written)) << "output of " << Run.Out.size() << " bytes";
    }
}

TEST(RefusingLibrary, EncodingKeepsARefusedChunkRawAndRoundTrips) {
    TSandbox Box(false);
    UseRefusingLibrary(Box);
    TStreamBuilder Stream(20);
    Stream.AddPlainChunk(Compressible(6000, 21))
        .AddPlainChunk(Marked(6000, 22))
        .AddSubBlockChunk(Compressible(9000, 23));
    WriteDatabase(Box.DatabaseDir(), {Stream});
    TInputBuilder Input;
    Input.AddRaw(Incompressible(50, 24)).AddStream(Stream).AddRaw(Incompressible(30, 25));
    const std::string Original = Text(Input.Bytes());
    const TRunResult Encoded = Box.Run({"e"}, Original);
    ASSERT_EQ(Encoded.Status, 0) << Encoded.Err;
    const std::string Refused = Text(PlainBlock(Marked(6000, 22)));
    EXPECT_NE(Encoded.Out.find(Refused), std::string::npos) << "the refused chunk is not kept raw";
    EXPECT_NE(Encoded.Out.find(Text(Compressible(9000, 23))), std::string::npos) << "the other chunks are not kept";
    const TRunResult Decoded = Box.Run({"d"}, Encoded.Out);
    EXPECT_EQ(Decoded.Status, 0) << Decoded.Err;
    EXPECT_TRUE(Decoded.Out == Original);
}

}  // namespace
}  // namespace zeridez
