// Failures in the middle of a run of several steps, in each of the
// pipeline's threads: a worker, the writer's output, the reader's input.
// Each ends the run with its own error once every thread has returned (a
// hang fails the test by its time-out), and what was written is a prefix of
// the true container; where the writer did not fail itself, it is made of
// whole steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "EncoderHarness.h"
#include "common/Errors.h"
#include "container/Container.h"
#include "database/Database.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/SubBlockPieces.h"
#include "common/Process.h"
#include "encoder/EncoderState.h"
#include "encoder/Pipeline.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::Repeated;
using fixture::TBytes;
using fixture::TInputBuilder;
using fixture::TStreamBuilder;
using namespace testing_encoder;

// Takes at most Limit bytes, then refuses.
class TFullOutput : public TMemoryStream {
public:
    explicit TFullOutput(int64_t Room) : Limit(Room) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        return TMemoryStream::Write(Buffer, static_cast<int32_t>(std::min<int64_t>(Count, Limit - Position())));
    }

private:
    int64_t Limit;
};

// Delivers its first Limit bytes, then fails to read.
class TBrokenInput : public TMemoryStream {
public:
    explicit TBrokenInput(int64_t Readable) : Limit(Readable) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Position() >= Limit) throw EReadError();
        return TMemoryStream::Read(Buffer, static_cast<int32_t>(std::min<int64_t>(Count, Limit - Position())));
    }

private:
    int64_t Limit;
};

enum class TFault { Worker, Output, Input };

struct TFaultCase {
    const char* Name;
    TFault Fault;
    const char* Message;
};

class PipelineFailure : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(PipelineFailure, StopsEveryThreadAndLeavesAPrefixOfTheContainer) {
    // Built step by step: each stream right after the step's start.
    std::vector<TStreamBuilder> Streams;
    TInputBuilder Builder;
    for (uint32_t Step = 0; Step < 3; ++Step) {
        Builder.AddRaw(
            Incompressible(static_cast<size_t>(Step * int64_t{WindowStep} + 1000 - Builder.Size()), 500 + Step));
        TStreamBuilder Stream(510 + Step);
        for (uint32_t I = 0; I < 8; ++I)
            Stream.AddPlainChunk(Compressible(20000 + 1000 * I, 520 + 10 * Step + I))
                .AddRaw(Incompressible(50, 600 + I));
        Builder.AddStream(Stream);
        Streams.push_back(Stream);
    }
    Builder.AddRaw(Incompressible(3000, 530));
    const TBytes& Input = Builder.Bytes();
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), fixture::TStreamList(Streams.begin(), Streams.end()));
    const TBytes Whole = EncodeBytes(Input, Directory.Path(), 4);
    ASSERT_GT(Whole.size(), 2 * size_t{WindowStep});

    for (const int32_t Processors : {1, 4}) {
        SCOPED_TRACE(std::to_string(Processors) + " processors");
        const TFault Fault = GetParam().Fault;
        TBrokenInput In(Fault == TFault::Input ? 2 * int64_t{WindowStep} + 500 : INT64_MAX);
        TFullOutput Out(Fault == TFault::Output ? static_cast<int64_t>(Whole.size()) / 2 : INT64_MAX);
        LoadStream(In, Input);
        TEncoderState State(In, Out, Processors);
        State.Database = LoadDatabase(Directory.Path());
        std::atomic<int> Taken{0};
        // The tenth row lies in the second step or later.
        if (Fault == TFault::Worker)
            State.RowTaken = [&Taken](const TStepRow&, int32_t) {
                if (++Taken == 10) throw std::runtime_error("worker fault");
            };
        try {
            EncodeRun(State);
            ADD_FAILURE() << "the run succeeded";
        } catch (const std::exception& Error) {
            EXPECT_STREQ(Error.what(), GetParam().Message);
        }
        const TBytes Written = StreamBytes(Out);
        ASSERT_LT(Written.size(), Whole.size());
        EXPECT_TRUE(std::equal(Written.begin(), Written.end(), Whole.begin())) << "not a prefix of the container";
        if (Fault != TFault::Output) {
            TBytes Ended = Written;
            for (int I = 0; I < 4; ++I) Ended.push_back(0xFF);
            ReadContainer(Ended);  // fails the test unless it holds whole blocks
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PipelineFailure,
                         ::testing::Values(TFaultCase{"Worker", TFault::Worker, "worker fault"},
                                           TFaultCase{"Output", TFault::Output, "Stream write error"},
                                           TFaultCase{"Input", TFault::Input, "Stream read error"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------- the order of jobs

// A worker takes every job of an earlier step before any of a later one,
// whatever their sizes, so that the earliest step is verified and written
// while the later ones wait; the later pieces of a sub-block chunk too.  On
// one processor the first job holds the worker
// until the scan has queued everything; the order of the rest is then the
// queue's alone.
TEST(PipelineOrder, EveryJobOfAnEarlierStepGoesBeforeALaterStepsLargerOnes) {
    // Early: small plain chunks and a sub-block chunk of four sub-blocks;
    // Late, a step after it: plain chunks larger than any job of Early.
    TStreamBuilder Early(800);
    for (uint32_t I = 0; I < 4; ++I)
        Early.AddPlainChunk(Compressible(20000 + 1000 * I, 801 + I)).AddRaw(Incompressible(30, 805 + I));
    Early.AddSubBlockChunk(Compressible(4 * size_t{SubBlockSize}, 810)).AddRaw(Incompressible(30, 811));
    TStreamBuilder Late(820);
    for (uint32_t I = 0; I < 3; ++I)
        Late.AddPlainChunk(Compressible(250000 + 1000 * I, 821 + I)).AddRaw(Incompressible(30, 825 + I));
    // Steps 1 and 2, so that neither is the first of the run.
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(size_t{WindowStep} + 1000, 830)).AddStream(Early);
    Builder.AddRaw(Incompressible(static_cast<size_t>(2 * int64_t{WindowStep} + 1000 - Builder.Size()), 831))
        .AddStream(Late);
    Builder.AddRaw(Incompressible(2000, 832));
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Early, Late});

    TMemoryStream In;
    TMemoryStream Out;
    LoadStream(In, Builder.Bytes());
    TEncoderState State(In, Out, 1);
    State.Database = LoadDatabase(Directory.Path());
    std::vector<int32_t> Sizes;  // plain bytes of each job taken, in order
    State.RowTaken = [&](const TStepRow& Row, int32_t Piece) {
        if (Sizes.empty()) {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                {
                    std::lock_guard<std::mutex> Guard(State.Lock);
                    if (State.ScanEnded) break;
                }
                if (std::chrono::steady_clock::now() > Deadline) throw std::runtime_error("the scan did not end");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        Sizes.push_back(Piece < 0 ? Row.UnpackedSize : SubBlockPlain(Row.UnpackedSize, Piece));
    };
    EncodeRun(State);
    // Four plain chunks, four pieces, then the late step's three.
    ASSERT_EQ(Sizes.size(), 11u);
    const auto FirstLate = static_cast<std::ptrdiff_t>(std::find(Sizes.begin(), Sizes.end(), 252000) - Sizes.begin());
    EXPECT_EQ(FirstLate, 8) << "a job of the later step went before one of the earlier";
    EXPECT_TRUE(std::is_sorted(Sizes.begin() + FirstLate, Sizes.end(), std::greater<>()));
    EXPECT_TRUE(StreamBytes(Out) == EncodeBytes(Builder.Bytes(), Directory.Path(), 4));
}

// ------------------------------------------- sub-block chunks as pieces

constexpr int32_t Block = SubBlockSize;
constexpr int32_t ManyBlocks = 12;

// A chunk of ManyBlocks sub-blocks and a short one, the linked stream's
// except that sub-block Differs (none for -1) was made on its own at level 9:
// it decodes to the same bytes, but no recompression gives it back.
TBytes ChunkDifferingAt(const TBytes& Plain, int Differs) {
    const TBytes Linked = fixture::SubBlockChunk(Plain);
    if (Differs < 0) return Linked;
    const std::vector<fixture::TSubBlock> Blocks = fixture::SubBlocksOf(Linked);
    const fixture::TSubBlock& Changed = Blocks[static_cast<size_t>(Differs)];
    const auto From = static_cast<size_t>(Differs) * Block;
    const TBytes Own(Plain.begin() + static_cast<std::ptrdiff_t>(From),
                     Plain.begin() + static_cast<std::ptrdiff_t>(From + static_cast<size_t>(Changed.Plain)));
    return Concat({Slice(Linked, 0, Changed.Offset), IndependentSubBlocks({{Own, 9}}),
                   Slice(Linked, Changed.Offset + static_cast<size_t>(Changed.Length), Linked.size())});
}

struct TPiecesRun {
    TBytes Container;
    std::vector<int32_t> PiecesTaken;  // of the chunk, in the order taken
    bool WholeTaken = false;           // the chunk taken as one job
};

// Encodes Input with the switch in Mode on Processors, noting the jobs taken
// of the row of PlainSize plain bytes; the run fails at its FailAt-th piece
// (0 for never).
TPiecesRun EncodeWithPieces(const TBytes& Input, const std::string& Directory, int32_t Processors,
                            TPieceSwitch::EMode Mode, int32_t PlainSize, int FailAt = 0) {
    TMemoryStream In;
    TMemoryStream Out;
    LoadStream(In, Input);
    TEncoderState State(In, Out, Processors);
    State.Database = LoadDatabase(Directory);
    State.Pieces = std::make_unique<TPieceSwitch>(Mode);
    TPiecesRun Run;
    std::mutex Lock;
    State.RowTaken = [&](const TStepRow& Row, int32_t Piece) {
        if (Row.UnpackedSize != PlainSize) return;
        std::lock_guard<std::mutex> Guard(Lock);
        if (Piece < 0) Run.WholeTaken = true;
        if (Piece >= 0) Run.PiecesTaken.push_back(Piece);
        if (FailAt > 0 && Piece >= 0 && static_cast<int>(Run.PiecesTaken.size()) == FailAt)
            throw std::runtime_error("worker fault");
    };
    EncodeRun(State);
    Run.Container = StreamBytes(Out);
    return Run;
}

struct TDifferCase {
    const char* Name;
    int Differs;
    // Pieces taken on one processor, which takes them in order (and on any
    // number when the first differs).
    size_t TakenAlone;
};

void PrintTo(const TDifferCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PiecedChunk : public ::testing::TestWithParam<TDifferCase> {};

// The verdict and the container are the whole-chunk job's; on one processor
// a chunk is given up at its first piece that differs, its later pieces
// never taken.
TEST_P(PiecedChunk, IsKeptOnlyIfEveryPieceMatchesAndLaterPiecesAreDropped) {
    const TDifferCase& Case = GetParam();
    const TBytes Plain = Concat({Compressible(ManyBlocks * size_t{Block}, 700), Compressible(5000, 705)});
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    TStreamBuilder Stream(701);
    Stream.AddChunk(ChunkSubBlocks, ChunkDifferingAt(Plain, Case.Differs), PlainSize).AddRaw(Incompressible(40, 702));
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(300, 703)).AddStream(Stream).AddRaw(Incompressible(90, 704));
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Stream});

    const TPiecesRun Whole =
        EncodeWithPieces(Builder.Bytes(), Directory.Path(), 1, TPieceSwitch::EMode::Off, PlainSize);
    EXPECT_TRUE(Whole.WholeTaken);
    const bool Kept = std::search(Whole.Container.begin(), Whole.Container.end(), Plain.begin(), Plain.end()) !=
                      Whole.Container.end();
    EXPECT_EQ(Kept, Case.Differs < 0);
    for (const int32_t Processors : {1, 4, 15}) {
        SCOPED_TRACE(std::to_string(Processors) + " processors");
        const TPiecesRun Run =
            EncodeWithPieces(Builder.Bytes(), Directory.Path(), Processors, TPieceSwitch::EMode::Checked, PlainSize);
        EXPECT_FALSE(Run.WholeTaken);
        EXPECT_TRUE(Run.Container == Whole.Container);
        // A chunk's first piece goes alone, so one that differs there costs
        // that piece on any number of processors.
        if (Processors == 1 || Case.Differs == 0) {
            EXPECT_EQ(Run.PiecesTaken.size(), Case.TakenAlone);
            for (size_t I = 0; I < Run.PiecesTaken.size(); ++I) EXPECT_EQ(Run.PiecesTaken[I], static_cast<int32_t>(I));
        }
    }
    EXPECT_TRUE(DecodeBytes(Whole.Container, 4) == Builder.Bytes());
}

INSTANTIATE_TEST_SUITE_P(Differences, PiecedChunk,
                         ::testing::Values(TDifferCase{"None", -1, ManyBlocks + 1}, TDifferCase{"First", 0, 1},
                                           TDifferCase{"Third", 2, 3}, TDifferCase{"Last", ManyBlocks, ManyBlocks + 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Bound to a library whose pieces are not its linked stream's, the switch
// says no: chunks are verified whole, to the same container.
TEST(PiecedChunkFallback, ALibraryWhosePiecesDifferVerifiesWholeChunks) {
    const TBytes Plain = Compressible(5 * size_t{Block} + 321, 710);
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    TStreamBuilder Stream(711);
    Stream.AddSubBlockChunk(Plain).AddRaw(Incompressible(20, 712)).AddPlainChunk(Compressible(30000, 713));
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(100, 714)).AddStream(Stream);
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Stream});
    const TPiecesRun Pieced =
        EncodeWithPieces(Builder.Bytes(), Directory.Path(), 4, TPieceSwitch::EMode::Checked, PlainSize);
    EXPECT_EQ(Pieced.PiecesTaken.size(), 6u);
    LoadLz4(ZERIDEZ_LZ4_SHORT_WINDOW);
    ASSERT_TRUE(Lz4Loaded());
    for (const int32_t Processors : {1, 4}) {
        const TPiecesRun Run =
            EncodeWithPieces(Builder.Bytes(), Directory.Path(), Processors, TPieceSwitch::EMode::Checked, PlainSize);
        EXPECT_TRUE(Run.WholeTaken);
        EXPECT_TRUE(Run.PiecesTaken.empty());
        EXPECT_TRUE(Run.Container == Pieced.Container);
    }
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
}

// A worker that fails in the middle of a chunk's pieces stops the run with
// its failure once every thread has returned; the row's other pieces, queued
// or being made, hold nothing up.
TEST(PiecedChunkFailure, AWorkerFailingMidChunkStopsTheRun) {
    const TBytes Plain = Compressible(ManyBlocks * size_t{Block} + 10, 720);
    const auto PlainSize = static_cast<int32_t>(Plain.size());
    TStreamBuilder Stream(721);
    Stream.AddSubBlockChunk(Plain).AddRaw(Incompressible(20, 722));
    TInputBuilder Builder;
    Builder.AddRaw(Incompressible(100, 723)).AddStream(Stream).AddRaw(Incompressible(100, 724));
    fixture::TTempDirectory Directory;
    fixture::WriteDatabase(Directory.Path(), {Stream});
    const TBytes Whole = EncodeBytes(Builder.Bytes(), Directory.Path(), 4);
    for (const int32_t Processors : {1, 4}) {
        SCOPED_TRACE(std::to_string(Processors) + " processors");
        try {
            EncodeWithPieces(Builder.Bytes(), Directory.Path(), Processors, TPieceSwitch::EMode::On, PlainSize, 5);
            ADD_FAILURE() << "the run succeeded";
        } catch (const std::exception& Error) {
            EXPECT_STREQ(Error.what(), "worker fault");
        }
    }
}

// ---- reading steps

// Hands out at most Most bytes per read, as a pipe does.
class TTrickleInput : public TMemoryStream {
public:
    explicit TTrickleInput(int32_t PerRead) : Most(PerRead) {}
    int32_t Read(void* Buffer, int32_t Count) override { return TMemoryStream::Read(Buffer, std::min(Count, Most)); }

private:
    int32_t Most;
};

struct TReadCase {
    const char* Name;
    int64_t Size;
    int32_t PerRead;
    int32_t Whole;  // whole buffers made
};

class StepRead : public ::testing::TestWithParam<TReadCase> {};

// Around every size at which the first step's buffer grows, becomes a whole
// one, or is followed by more steps: each step holds exactly its bytes, and
// once the steps are gone only whole buffers are left, all of them free.
TEST_P(StepRead, EveryStepHoldsItsBytesAndOnlyWholeBuffersAreKept) {
    const TReadCase& Case = GetParam();
    const TBytes Input = Incompressible(static_cast<size_t>(Case.Size), 77);
    TTrickleInput Source(Case.PerRead);
    if (!Input.empty()) Source.WriteBuffer(Input.data(), static_cast<int32_t>(Input.size()));
    Source.SetPosition(0);
    TMemoryStream Output;
    TEncoderState State(Source, Output, 1);
    std::vector<std::unique_ptr<TEncodeStep>> Steps;
    while (!State.InputDone) {
        // The scan holds at most the step before while it reads.
        if (Steps.size() >= 2) Steps.erase(Steps.begin());
        Steps.push_back(ReadStep(State));
        const TEncodeStep& Step = *Steps.back();
        const int64_t Expected = std::clamp<int64_t>(Case.Size - Step.Offset, 0, StepInputSize);
        ASSERT_EQ(Step.Length, Expected) << "step at " << Step.Offset;
        ASSERT_TRUE(std::equal(Step.Memory(), Step.Memory() + Step.Length, Input.begin() + Step.Offset))
            << "step at " << Step.Offset;
    }
    EXPECT_EQ(Steps.back()->Offset, Case.Size / WindowStep * WindowStep + (Case.Size < StepInputSize ? WindowStep : 0))
        << "the last step follows the one the source ended in";
    Steps.clear();
    State.PreviousInput.reset();
    EXPECT_EQ(State.InputsMade, static_cast<int32_t>(State.FreeInputs.size()));
    EXPECT_EQ(State.InputsMade, Case.Whole);
}

// The first step's last short buffer: the next is a whole one.
constexpr int64_t LastShort = HugePageThreshold / 2;
INSTANTIATE_TEST_SUITE_P(Sizes, StepRead,
                         ::testing::Values(TReadCase{"Empty", 0, 65536, 0}, TReadCase{"OneByte", 1, 65536, 0},
                                           TReadCase{"BelowTheFirstBuffer", 65535, 65536, 0},
                                           TReadCase{"TheFirstBuffer", 65536, 65536, 0},
                                           TReadCase{"PastTheFirstBuffer", 65537, 65536, 0},
                                           TReadCase{"TrickledPastTheFirstBuffer", 200001, 997, 0},
                                           TReadCase{"BelowAWholeBuffer", LastShort - 1, 65536, 0},
                                           TReadCase{"WhereAWholeBufferTakesOver", LastShort, 65536, 1},
                                           TReadCase{"TrickledIntoAWholeBuffer", LastShort + 1, 40000, 1},
                                           TReadCase{"TwoWholeSteps", StepInputSize + 3, 65536, 2}),
                         [](const ::testing::TestParamInfo<TReadCase>& Info) { return Info.param.Name; });

// The buffer goes back: freed if short, to the free list if whole.
TEST(StepReadFailure, AReadErrorWhileTheFirstStepGrowsLeavesNoBufferInUse) {
    for (const int64_t Readable : {int64_t{10}, int64_t{100000}, LastShort + 5}) {
        SCOPED_TRACE(Readable);
        const TBytes Input = Incompressible(static_cast<size_t>(Readable) + 10, 78);
        TBrokenInput Source(Readable);
        Source.WriteBuffer(Input.data(), static_cast<int32_t>(Input.size()));
        Source.SetPosition(0);
        TMemoryStream Output;
        TEncoderState State(Source, Output, 1);
        EXPECT_THROW(ReadStep(State), EReadError);
        EXPECT_EQ(State.InputsMade, static_cast<int32_t>(State.FreeInputs.size()));
        EXPECT_EQ(State.InputsMade, Readable > LastShort ? 1 : 0);
    }
}

}  // namespace
}  // namespace zeridez
