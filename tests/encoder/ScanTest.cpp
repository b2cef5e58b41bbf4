// What the scan of a step hands its sink: each row that goes to
// verification, after the decoded bytes it keeps were reserved for the step,
// and nothing for a row it rejects itself.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "EncoderHarness.h"
#include "codec/Chunk.h"
#include "encoder/EncoderState.h"
#include "encoder/Pipeline.h"
#include "encoder/RowSink.h"
#include "encoder/Scan.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TStreamBuilder;
using namespace testing_encoder;

// Writes down every call, in order, as "reserve N" or "queue R" (R the row's
// index in its step); Stop makes the next reservation fail as a stopped
// pipeline's does.
class TRecordingSink final : public TRowSink {
public:
    explicit TRecordingSink(TEncoderState& Shared) : State(Shared) {}

    void ReserveDecoded(TEncodeStep& Step, int64_t Bytes) override {
        EXPECT_EQ(&Step, Scanned);
        if (Stop) throw TPipelineStopped();
        Calls.push_back("reserve " + std::to_string(Bytes));
    }
    void QueueRow(TEncodeStep& Step, TStepRow& Row) override {
        EXPECT_EQ(&Step, Scanned);
        if (FailQueue) throw std::bad_alloc();
        Calls.push_back("queue " + std::to_string(&Row - &Step.Rows.front()));
    }
    void RunFilter(const TEncodeStep& Step, int64_t Count) override {
        for (int64_t Segment = 0; Segment < Count; ++Segment) MarkSegment(State, Step, Segment);
    }

    const TEncodeStep* Scanned = nullptr;
    bool Stop = false;
    bool FailQueue = false;
    std::vector<std::string> Calls;

private:
    TEncoderState& State;
};

// A level-12 block, a type-3 record over a level-12 block (never rebuilt, so
// rejected by the scan), a level-9 block (rejected only by verification).
TStreamBuilder ThreeChunks() {
    TStreamBuilder Stream(400);
    Stream.AddPlainChunk(Compressible(3000, 401))
        .AddRaw(Incompressible(40, 402))
        .AddChunk(3, fixture::PlainBlock(Compressible(4000, 403), 12), 4000)
        .AddRaw(Incompressible(40, 404))
        .AddPlainChunk(Compressible(5000, 405), 9)
        .AddRaw(Incompressible(40, 406));
    return Stream;
}

struct TScanned {
    std::unique_ptr<TMemoryStream> In = std::make_unique<TMemoryStream>();
    std::unique_ptr<TMemoryStream> Out = std::make_unique<TMemoryStream>();
    std::unique_ptr<TEncoderState> State;
    std::unique_ptr<TEncodeStep> Step;
};

TScanned ReadOneStep(const TStreamBuilder& Stream, EDatabaseKind Kind = EDatabaseKind::Zlm) {
    TScanned Scanned;
    LoadStream(*Scanned.In, Stream.Bytes());
    Scanned.State = std::make_unique<TEncoderState>(*Scanned.In, *Scanned.Out, 1);
    TEncoderState& State = *Scanned.State;
    State.Database.resize(1);
    std::memcpy(State.Database[0].Signature, Stream.Bytes().data(), SignatureSize);
    State.Database[0].Chunks = Stream.Records();
    State.Database[0].Kind = Kind;
    PrepareSearch(State);
    Scanned.Step = ReadStep(State);
    return Scanned;
}

TEST(Scan, ReservesThenQueuesEachRowForVerificationAndNothingForARowItRejects) {
    TScanned Scanned = ReadOneStep(ThreeChunks());
    TRecordingSink Sink(*Scanned.State);
    Sink.Scanned = Scanned.Step.get();
    ScanStep(*Scanned.State, *Scanned.Step, Sink);
    ASSERT_EQ(Scanned.Step->Rows.size(), 3u);
    EXPECT_EQ(Scanned.Step->Rows[1].Type, ChunkRejected);
    EXPECT_EQ(Sink.Calls, (std::vector<std::string>{"reserve 3000", "queue 0", "reserve 5000", "queue 2"}));
}

// A linked row holds a copy of the end of the row before it, its
// dictionary, and reserves it with its own decoded bytes.
TEST(Scan, ALinkedRowReservesItsDictionaryWithItsOwnBytes) {
    const TBytes First = Compressible(0x10000 + 500, 410);
    const TBytes Second = Compressible(3000, 411);
    TStreamBuilder Stream(412);
    Stream.AddSettingChunk(0x29, fixture::PlainBlock(First, 9), First)
        .AddRaw(Incompressible(4, 413))
        .AddSettingChunk(0x89, fixture::LinkedBlock(First, Second, 9), Second);
    TScanned Scanned = ReadOneStep(Stream, EDatabaseKind::Zlx);
    TRecordingSink Sink(*Scanned.State);
    Sink.Scanned = Scanned.Step.get();
    ScanStep(*Scanned.State, *Scanned.Step, Sink);
    ASSERT_EQ(Scanned.Step->Rows.size(), 2u);
    EXPECT_EQ(Sink.Calls, (std::vector<std::string>{"reserve 66036", "queue 0", "reserve 68536", "queue 1"}));
    const TStepRow& Linked = Scanned.Step->Rows[1];
    EXPECT_TRUE(Linked.Linked);
    EXPECT_FALSE(Scanned.Step->Rows[0].Linked);
    ASSERT_EQ(Linked.DictionarySize, 0x10000);
    EXPECT_TRUE(TBytes(Linked.Dictionary.get(), Linked.Dictionary.get() + 0x10000) == Slice(First, 500, 0x10000 + 500));
}

// A row that could not be queued is never verified, so it must not go out
// as kept: it is rejected, its bytes stay raw, and the scan goes on.
TEST(Scan, ARowThatCannotBeQueuedIsRejected) {
    TScanned Scanned = ReadOneStep(ThreeChunks());
    TRecordingSink Sink(*Scanned.State);
    Sink.Scanned = Scanned.Step.get();
    Sink.FailQueue = true;
    ScanStep(*Scanned.State, *Scanned.Step, Sink);
    ASSERT_EQ(Scanned.Step->Rows.size(), 3u);
    for (const TStepRow& Row : Scanned.Step->Rows) EXPECT_EQ(Row.Type, ChunkRejected);
}

TEST(Scan, AStoppedSinkEndsTheScanInsteadOfCostingOneChunkItsRow) {
    TScanned Scanned = ReadOneStep(ThreeChunks());
    TRecordingSink Sink(*Scanned.State);
    Sink.Scanned = Scanned.Step.get();
    Sink.Stop = true;
    EXPECT_THROW(ScanStep(*Scanned.State, *Scanned.Step, Sink), TPipelineStopped);
    EXPECT_TRUE(Sink.Calls.empty());
    EXPECT_TRUE(Scanned.Step->Rows.empty());
}

}  // namespace
}  // namespace zeridez
