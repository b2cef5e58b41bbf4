// Containers that claim more than they hold, or hold what costs the decoder
// most per byte, through the real executable under an address-space limit:
// millions of rows, every row longer compressed than its slot, gaps and raw
// blocks that claim 2 GiB.  Each ends with the bytes it stands for, or with
// status 217, one line, and a prefix of those bytes; never with a kill.  And a
// library that refuses to compress: decoding fails, encoding keeps the chunk
// raw.
#include <gtest/gtest.h>

#include <climits>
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
