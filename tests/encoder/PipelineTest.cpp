// Failures in the middle of a run of several steps, in each of the
// pipeline's threads: a worker, the writer's output, the reader's input.
// Each ends the run with its own error once every thread has returned (a
// hang fails the test by its time-out), and what was written is a prefix of
// the true container; where the writer did not fail itself, it is made of
// whole steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "EncoderHarness.h"
#include "common/Errors.h"
#include "container/Container.h"
#include "database/Database.h"
#include "encoder/Pipeline.h"
#include "encoder/EncoderState.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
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

}  // namespace
}  // namespace zeridez
