// The decoder's pipeline across blocks: many blocks in flight at once, rows
// of any block finishing in any order, raw blocks and long gaps streamed
// through the byte queue, and a failure in each thread while other blocks are
// still being worked on.  Every container is built with the bytes it stands
// for, and every case is decoded on one processor and on several.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/Lz4Binding.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "decoder/DecoderHarness.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using namespace decodertest;
using fixture::Compressible;
using fixture::Incompressible;
using fixture::Repeated;
using fixture::TContainerBuilder;
using fixture::TGap;
using fixture::Tiled;
using fixture::TRow;

constexpr size_t MiB = size_t{1} << 20;
const int32_t ProcessorCounts[] = {1, 2, 16};

// A block of Count rows of growing small sizes, with a small gap between each.
TContainerBuilder& SmallRows(TContainerBuilder& C, uint32_t Count, uint32_t Seed) {
    std::vector<TRow> Rows;
    std::vector<TGap> Gaps{Incompressible(Seed % 3, Seed)};
    for (uint32_t I = 0; I < Count; ++I) {
        Rows.push_back({static_cast<uint8_t>(1 + (Seed + I) % 2), Compressible(20 + (I * 37) % 300, Seed + 1 + I)});
        Gaps.push_back(Incompressible((Seed + I) % 4, Seed + 7 * I));
    }
    return C.Streams(Rows, Gaps);
}

// ------------------------------------------------------------ valid containers

struct TPipelineCase {
    const char* Name;
    std::function<TContainerBuilder()> Build;
};

const TPipelineCase PipelineCases[] = {
    // Thousands of blocks whose fixed costs add up, one-row blocks among
    // raw ones, some with empty rows.
    {"ManySmallBlocks",
     [] {
         TContainerBuilder C;
         for (uint32_t I = 0; I < 3000; ++I) {
             if (I % 7 == 3) C.Raw(Incompressible(I % 5, I));
             if (I % 11 == 5) {
                 C.Streams({{2, TBytes{}}}, {TBytes{}, Repeated(1, 'e')});
                 continue;
             }
             C.Streams({{static_cast<uint8_t>(1 + I % 2), Compressible(30 + I % 50, 10000 + I)}},
                       {Incompressible(I % 3, 20000 + I), Incompressible(2, 30000 + I)});
         }
         C.End();
         return C;
     }},
    // Raw blocks and gaps around the byte queue's 1 MiB pieces, and a gap of
    // several pieces between two rows.
    {"RawBlocksAndLongGapsBetweenStreamBlocks",
     [] {
         TContainerBuilder C;
         C.Raw(Incompressible(MiB - 1, 1))
             .Streams({{2, Compressible(5000, 2)}, {1, Compressible(7000, 3)}},
                      {Incompressible(3, 4), Incompressible(5 * MiB / 2, 5), Incompressible(1, 6)})
             .Raw(Incompressible(MiB + 1, 7))
             .Raw({})
             .Streams({{1, Compressible(900, 8)}}, {Incompressible(MiB, 9), Incompressible(MiB, 10)})
             .Raw(Incompressible(3 * MiB, 11))
             .Streams({{2, Compressible(800, 12)}}, {TBytes{}, TBytes{}})
             .End();
         return C;
     }},
    // A block larger than the fixed part of the memory budget: it must still
    // be admitted, alone, and its rows spread over the workers.
    {"OneHugeBlock",
     [] {
         std::vector<TRow> Rows{{2, Tiled(150 * MiB, 13)}};
         std::vector<TGap> Gaps{Incompressible(10, 14)};
         for (uint32_t I = 0; I < 30; ++I) {
             Rows.push_back({static_cast<uint8_t>(1 + I % 2), Tiled(4 * MiB + I, 15 + I)});
             Gaps.push_back(TBytes{});
             Rows.push_back({2, Compressible(100 + I, 50 + I)});
             Gaps.push_back(Incompressible(I % 3, 90 + I));
         }
         Gaps.push_back(Incompressible(7, 99));
         TContainerBuilder C;
         C.Streams(Rows, Gaps).End();
         return C;
     }},
    // Slow rows first in one block, last in the next, tiny rows around them:
    // the tiny ones finish first and must still wait their turn.
    {"RowsOfSeveralBlocksFinishingInAnyOrder",
     [] {
         TContainerBuilder C;
         C.Streams({{1, Compressible(3 * MiB, 100)}, {2, Compressible(40, 101)}, {2, Compressible(50, 102)}},
                   {Incompressible(1, 103), Incompressible(2, 104), TBytes{}, Incompressible(3, 105)});
         SmallRows(C, 40, 110);
         C.Streams({{2, Compressible(60, 120)}, {2, Compressible(2 * MiB, 121)}},
                   {TBytes{}, Incompressible(4, 122), Incompressible(5, 123)});
         SmallRows(C, 5, 130).End();
         return C;
     }},
    // Rows cut into batches: more rows than one batch holds, rows just below,
    // at and above the size that stands alone, and rows that straddle the
    // 1 MiB pieces in which the data area arrives.
    {"BatchAndPieceBoundaries",
     [] {
         TContainerBuilder C;
         SmallRows(C, 9000, 200);
         std::vector<TRow> Rows;
         std::vector<TGap> Gaps{TBytes{}};
         for (const size_t Size :
              std::vector<size_t>{256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 700 * 1024, 1, MiB, 0, MiB - 3, 5}) {
             Rows.push_back({static_cast<uint8_t>(1 + Size % 2), Compressible(Size, static_cast<uint32_t>(Size))});
             Gaps.push_back(Incompressible(Size % 3, 300));
         }
         C.Streams(Rows, Gaps).End();
         return C;
     }},
};

void PrintTo(const TPipelineCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderPipeline : public ::testing::TestWithParam<TPipelineCase> {};

TEST_P(DecoderPipeline, WritesExactlyTheBytesTheContainerStandsFor) {
    ExpectExactOutput(GetParam().Build(), ProcessorCounts);
}

// The input is read ahead through a buffer, but never past the end marker:
// whatever follows the container stays for its next reader.
TEST_P(DecoderPipeline, LeavesWhatFollowsTheEndMarkerUnread) {
    const TContainerBuilder Container = GetParam().Build();
    const TBytes After = Incompressible(1000, 999);
    TMemoryStream Input;
    Input.WriteBuffer(Container.Bytes().data(), static_cast<int32_t>(Container.Bytes().size()));
    Input.WriteBuffer(After.data(), static_cast<int32_t>(After.size()));
    Input.SetPosition(0);
    TMemoryStream Output;
    Decode(Input, Output, 4);
    EXPECT_EQ(Input.Position(), static_cast<int64_t>(Container.Bytes().size()));
    EXPECT_EQ(Output.Length(), static_cast<int64_t>(Container.Expected().size()));
}

INSTANTIATE_TEST_SUITE_P(Containers, DecoderPipeline, ::testing::ValuesIn(PipelineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------- sub-block chunks as pieces

// Blocks whose large sub-block chunks are rebuilt one sub-block per job:
// chunks of many sub-blocks with stretches that do not shrink (their
// results are longer than the room before the next piece's window, or than
// a short last sub-block) among ones that do, a chunk of just over two
// sub-blocks, one of exactly two, runs of one byte, and small rows between.
TContainerBuilder ManySubBlocks() {
    constexpr size_t Block = 0x30000;
    TBytes Mixed;
    for (uint32_t I = 0; I < 40; ++I) {
        const TBytes Part = I % 5 == 2 ? Incompressible(Block, 600 + I) : Compressible(Block, 600 + I);
        Mixed.insert(Mixed.end(), Part.begin(), Part.end());
    }
    const TBytes Tail = Incompressible(5000, 650);
    Mixed.insert(Mixed.end(), Tail.begin(), Tail.end());
    TContainerBuilder C;
    C.Streams({{1, Mixed},
               {2, Compressible(900, 651)},
               {1, Compressible(2 * Block + 1, 652)},
               {1, Repeated(2 * Block, 0)},
               {1, Repeated(9 * Block + 77, 'z')}},
              {Incompressible(3, 653), TBytes{}, Incompressible(5, 654), TBytes{}, Incompressible(2, 655), TBytes{}});
    SmallRows(C, 30, 660);
    C.Streams({{1, Compressible(12 * Block + 3, 670)}}, {TBytes{}, Incompressible(4, 671)}).End();
    return C;
}

TEST(DecoderPieces, ChunksOfManySubBlocksComeOutExactlyOnOneAndEightProcessors) {
    const int32_t Counts[] = {1, 8};
    ExpectExactOutput(ManySubBlocks(), Counts);
}

// A library whose pieces differ from its linked stream fails the self-check,
// and the chunks are rebuilt whole, to the same bytes.
TEST(DecoderPieces, ALibraryWhosePiecesDifferRebuildsChunksWhole) {
    LoadLz4(ZERIDEZ_LZ4_SHORT_WINDOW);
    ASSERT_TRUE(Lz4Loaded());
    const int32_t Counts[] = {1, 8};
    ExpectExactOutput(ManySubBlocks(), Counts);
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
}

// ------------------------------------------------- failures in each thread

// The marker at which the stand-in library refuses a block (see the shim).
TBytes Refused(size_t Size, uint32_t Seed) {
    const std::string Marker = "REFUSE THIS BLOCK";
    TBytes Bytes = Compressible(Size, Seed);
    std::copy(Marker.begin(), Marker.end(), Bytes.begin());
    return Bytes;
}

// Two complete blocks, whose bytes every failure after them must leave
// written: a large slow one, so that it is still being worked on when the
// failure happens further on, and one of many small rows.
TContainerBuilder Leading() {
    TContainerBuilder C;
    C.Streams({{1, Compressible(2 * MiB, 400)}, {2, Compressible(3000, 401)}},
              {Incompressible(5, 402), Incompressible(6, 403), Incompressible(7, 404)});
    SmallRows(C, 300, 410).Raw(Incompressible(100, 420));
    return C;
}

struct TFailureCase {
    const char* Name;
    // Appends what fails to the leading blocks and says what must be written.
    std::function<void(TContainerBuilder&, TBytes& Written)> Build;
    std::function<::testing::AssertionResult(const TOutcome&)> Failed;
    bool Refusing = false;  // decoded with the library that refuses marked blocks
};

const TFailureCase FailureCases[] = {
    {"ReaderMeetsACutDataArea",
     [](TContainerBuilder& C, TBytes& Written) {
         Written = C.Expected();
         C.Int32(2).Byte(2).Int32(5000).Byte(1).Int32(5000).Int64(10000).Append(Compressible(7000, 430));
     },
     FailedWith<EReadError>},
    {"ReaderMeetsACutGap",
     [](TContainerBuilder& C, TBytes& Written) {
         const TBytes Gap = Incompressible(3 * MiB, 431);
         C.Int32(1).Byte(2).Int32(3000).Int64(3000).Append(Compressible(3000, 432));
         C.Int32(static_cast<int32_t>(Gap.size())).Append(TBytes(Gap.begin(), Gap.begin() + 2 * MiB + 5));
         // The gap's first bytes may or may not be written; nothing else.
         Written = C.Expected();
         C.Expect(Gap);
     },
     FailedWith<EReadError>},
    {"ReaderMeetsAMalformedBlock",
     [](TContainerBuilder& C, TBytes& Written) {
         Written = C.Expected();
         C.Int32(3).Byte(2).Int32(10).Byte(2).Int32(-4).Byte(2).Int32(10).Int64(16);
     },
     FailedWith<EFormatError>},
    {"WorkerMeetsARefusedPlainBlock",
     [](TContainerBuilder& C, TBytes& Written) {
         SmallRows(C, 20, 440);
         Written = Concat({C.Expected(), Incompressible(3, 444), fixture::PlainBlock(Compressible(4000, 441)),
                           Incompressible(4, 445)});
         C.Streams({{2, Compressible(4000, 441)}, {2, Refused(5000, 442)}, {2, Compressible(4000, 443)}},
                   {Incompressible(3, 444), Incompressible(4, 445), Incompressible(5, 446), Incompressible(6, 447)});
         SmallRows(C, 10, 450).End();
     },
     FailedWith<ERecompressError>, true},
    // The second sub-block of a chunk: a decoder that ignored the refusal
    // would write the chunk without it.  The chunk goes out sub-block by
    // sub-block, so its first one is written before the failure.
    {"WorkerMeetsARefusedSubBlock",
     [](TContainerBuilder& C, TBytes& Written) {
         TBytes Plain = Compressible(0x50000, 460);
         const TBytes Marked = Refused(0x10000, 461);
         std::copy(Marked.begin(), Marked.end(), Plain.begin() + 0x30000);
         Written = C.Expected();
         const TBytes Gap = Incompressible(9, 462);
         Written.insert(Written.end(), Gap.begin(), Gap.end());
         const TBytes Chunk = fixture::SubBlockChunk(Plain);
         const fixture::TSubBlock First = fixture::SubBlocksOf(Chunk).front();
         Written.insert(Written.end(), Chunk.begin(), Chunk.begin() + First.Length);
         C.Streams({{1, Plain}}, {Gap, TBytes{}});
         SmallRows(C, 10, 470).End();
     },
     FailedWith<ERecompressError>, true},
    // Sub-block 20 of 30: the twenty before it are written, in order, and
    // nothing after it, whichever pieces other workers finished first.
    {"WorkerMeetsARefusedSubBlockLateInALongChunk",
     [](TContainerBuilder& C, TBytes& Written) {
         TBytes Plain = Compressible(30 * 0x30000 - 100, 463);
         const TBytes Marked = Refused(0x100, 464);
         std::copy(Marked.begin(), Marked.end(), Plain.begin() + 20 * 0x30000);
         Written = C.Expected();
         const TBytes Chunk = fixture::SubBlockChunk(Plain);
         const size_t Before = fixture::SubBlocksOf(Chunk)[20].Offset;
         Written.insert(Written.end(), Chunk.begin(), Chunk.begin() + static_cast<std::ptrdiff_t>(Before));
         C.Streams({{1, Plain}, {2, Compressible(3000, 465)}}, {TBytes{}, TBytes{}, TBytes{}});
         SmallRows(C, 10, 480).End();
     },
     FailedWith<ERecompressError>, true},
};

void PrintTo(const TFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecoderPipelineFailure : public ::testing::TestWithParam<TFailureCase> {
protected:
    void TearDown() override { LoadLz4(ExecutableDirectory() + Lz4LibraryName); }
};

// Everything before the failure is written, nothing of what failed, and the
// failure is the one reported, whatever the other threads were doing.
TEST_P(DecoderPipelineFailure, WritesWhatCameBeforeAndReportsTheFailure) {
    const TFailureCase& Case = GetParam();
    TContainerBuilder Container = Leading();
    TBytes Written;
    Case.Build(Container, Written);
    if (Case.Refusing) LoadLz4(ZERIDEZ_LZ4_REFUSING);
    for (int32_t Processors : ProcessorCounts) {
        SCOPED_TRACE("processors " + std::to_string(Processors));
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Processors);
        EXPECT_TRUE(Case.Failed(Outcome));
        EXPECT_TRUE(IsPrefix(Written, Outcome.Out))
            << "wrote " << Outcome.Out.size() << " bytes, fewer than the " << Written.size() << " before the failure";
        EXPECT_TRUE(IsPrefix(Outcome.Out, Container.Expected())) << "wrote bytes the container does not stand for";
        if (Case.Refusing) {
            EXPECT_TRUE(Outcome.Out == Written) << "wrote past the refused row";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, DecoderPipelineFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The output refusing bytes in the middle of a later block, while earlier
// rows are still being compressed: exactly what it took, then the write error.
TEST(DecoderPipelineFailure, WriterMeetsAFullOutput) {
    TContainerBuilder Container = Leading();
    SmallRows(Container, 50, 480).Streams({{2, Compressible(MiB, 481)}}, {TBytes{}, TBytes{}}).End();
    const TBytes& Whole = Container.Expected();
    for (const auto Limit : {Whole.size() / 3, Whole.size() - 100}) {
        for (int32_t Processors : ProcessorCounts) {
            SCOPED_TRACE("limit " + std::to_string(Limit) + ", processors " + std::to_string(Processors));
            TLimitedOutput Output(static_cast<int64_t>(Limit));
            const TOutcome Outcome = DecodeInto(Container.Bytes(), Processors, Output);
            EXPECT_TRUE(FailedWith<EWriteError>(Outcome));
            EXPECT_TRUE(Outcome.Out == TBytes(Whole.begin(), Whole.begin() + static_cast<long>(Limit)));
        }
    }
}

}  // namespace
}  // namespace zeridez
