// The verification of single rows that the scan made from real input,
// some with their packed size forged afterwards: one that equals the
// recompression's length, one a byte short.  A row may be kept only when the
// recompression gives back the input's packed bytes exactly.  Then the
// verdict store as a hint: which rows it keeps on its word, and whole runs
// with stores that lie, which its sample must catch so that the container is
// the one without a store, on any number of processors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "codec/Chunk.h"
#include "common/Sha256.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "encoder/EncoderState.h"
#include "encoder/Pipeline.h"
#include "encoder/RowSink.h"
#include "encoder/Scan.h"
#include "encoder/Verify.h"
#include "EncoderHarness.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Compressible;
using fixture::Incompressible;
using fixture::TBytes;
using fixture::TStreamBuilder;
using fixture::TTempDirectory;
using namespace testing_encoder;

// Scans on the test's thread alone: rows stay in the step for the test to
// verify, the filter runs here.
class TKeepRows final : public TRowSink {
public:
    explicit TKeepRows(TEncoderState& Shared) : State(Shared) {}
    void ReserveDecoded(TEncodeStep&, int64_t) override {}
    void QueueRow(TEncodeStep&, TStepRow&) override {}
    void RunFilter(const TEncodeStep& Step, int64_t Count) override {
        for (int64_t Segment = 0; Segment < Count; ++Segment) MarkSegment(State, Step, Segment);
    }

private:
    TEncoderState& State;
};

// The first step of Stream's bytes, scanned with Stream as the database.
struct TScannedStep {
    explicit TScannedStep(const TStreamBuilder& Stream) : State(In, Out, 1) {
        LoadStream(In, Stream.Bytes());
        State.Database.resize(1);
        std::memcpy(State.Database[0].Signature, Stream.Bytes().data(), SignatureSize);
        State.Database[0].Chunks = Stream.Records();
        PrepareSearch(State);
        Step = ReadStep(State);
        TKeepRows Sink(State);
        ScanStep(State, *Step, Sink);
    }
    TMemoryStream In;
    TMemoryStream Out;
    TEncoderState State;
    std::unique_ptr<TEncodeStep> Step;
};

enum class TForge { Nothing, RecompressionsLength, ShorterLength };

struct TVerifyCase {
    const char* Name;
    uint8_t Type;
    std::function<TBytes(const TBytes& Plain)> Pack;
    TForge Forge;
    bool Kept;
};

TBytes Level(const TBytes& Plain, int Level) { return fixture::PlainBlock(Plain, Level); }

// What the decoder makes of a row's plain bytes.
TBytes Recompressed(uint8_t Type, const TBytes& Plain) {
    return Type == ChunkSubBlocks ? fixture::SubBlockChunk(Plain) : fixture::PlainBlock(Plain, 12);
}

class Verification : public ::testing::TestWithParam<TVerifyCase> {};

TEST_P(Verification, KeepsOnlyRowsThatRebuildTheirBytes) {
    const TVerifyCase& Case = GetParam();
    const TBytes Plain = Compressible(SubBlockSize + 9000, 300);
    const TBytes Packed = Case.Pack(Plain);
    ASSERT_LT(Packed.size(), Plain.size());
    TStreamBuilder Stream(301);
    Stream.AddChunk(Case.Type, Packed, static_cast<int32_t>(Plain.size())).AddRaw(Incompressible(4000, 302));
    const TBytes Again = Recompressed(Case.Type == ChunkSubBlocks ? ChunkSubBlocks : ChunkPlainBlock, Plain);
    if (Case.Forge == TForge::RecompressionsLength) {
        ASSERT_NE(Again, Packed) << "nothing to forge";
    }

    TScannedStep Scanned(Stream);
    ASSERT_EQ(Scanned.Step->Rows.size(), 1u) << "the scan made no row";
    TStepRow& Row = Scanned.Step->Rows[0];
    // Types that are never rebuilt are rejected by the scan already.
    const bool Rebuilt = Case.Type == ChunkSubBlocks || Case.Type == ChunkPlainBlock;
    ASSERT_EQ(Row.Type, Rebuilt ? Case.Type : ChunkRejected);

    if (Case.Forge == TForge::RecompressionsLength) Row.PackedSize = static_cast<int32_t>(Again.size());
    if (Case.Forge == TForge::ShorterLength) Row.PackedSize -= 1;
    TMemoryStream Buffer;
    VerifyRow(*Scanned.Step, Row, nullptr, Buffer);
    EXPECT_EQ(Row.Type, Case.Kept ? Case.Type : ChunkRejected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Verification,
    ::testing::Values(
        TVerifyCase{"PlainBlockAtLevel12", 2, [](const TBytes& P) { return Level(P, 12); }, TForge::Nothing, true},
        TVerifyCase{"SubBlockChunk", 1, [](const TBytes& P) { return fixture::SubBlockChunk(P); }, TForge::Nothing,
                    true},
        TVerifyCase{"PlainBlockAtLevel9", 2, [](const TBytes& P) { return Level(P, 9); }, TForge::Nothing, false},
        // A length check alone would have kept these rows.
        TVerifyCase{"PlainBlockAtLevel9WithTheRecompressionsLength", 2, [](const TBytes& P) { return Level(P, 9); },
                    TForge::RecompressionsLength, false},
        TVerifyCase{"SubBlocksAtLevel9WithTheRecompressionsLength", 1,
                    [](const TBytes& P) {
                        const TBytes First(P.begin(), P.begin() + SubBlockSize);
                        const TBytes Rest(P.begin() + SubBlockSize, P.end());
                        return IndependentSubBlocks({{First, 9}, {Rest, 9}});
                    },
                    TForge::RecompressionsLength, false},
        TVerifyCase{"GenuineSubBlockChunkWithAWrongLength", 1,
                    [](const TBytes& P) { return fixture::SubBlockChunk(P); }, TForge::ShorterLength, false},
        TVerifyCase{"TypeThreeOverALevel12Block", 3, [](const TBytes& P) { return Level(P, 12); }, TForge::Nothing,
                    false},
        TVerifyCase{"TypeZeroOverALevel12Block", 0, [](const TBytes& P) { return Level(P, 12); }, TForge::Nothing,
                    false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The verdict store stands in for the compression only for the very chunk it
// names, and only for a row that is no sample.  The row is a level-9 block,
// which the compression rejects, so a kept row shows that the store answered
// and a sample refutes it.
struct TVouchCase {
    const char* Name;
    std::function<void(TVerdict& Entry)> Alter;  // of the entry that names the row exactly
    bool Sample;                                 // the row is the first of its type
    bool Vouched;                                // the entry names the row
};

class VouchedRows : public ::testing::TestWithParam<TVouchCase> {};

TEST_P(VouchedRows, PassOnWordOnlyWhenDigestTypeAndSizesAllMatchAndNoSample) {
    const TVouchCase& Case = GetParam();
    const TBytes Plain = Compressible(50000, 310);
    const TBytes Packed = Level(Plain, 9);
    TStreamBuilder Stream(311);
    Stream.AddChunk(ChunkPlainBlock, Packed, static_cast<int32_t>(Plain.size())).AddRaw(Incompressible(4000, 312));

    TScannedStep Scanned(Stream);
    ASSERT_EQ(Scanned.Step->Rows.size(), 1u) << "the scan made no row";
    TStepRow& Row = Scanned.Step->Rows[0];
    Row.Sample = Case.Sample;

    const TSha256 Digest = Sha256(Packed.data(), Packed.size());
    TVerdict Entry{Digest, ChunkPlainBlock, static_cast<int32_t>(Packed.size()), static_cast<int32_t>(Plain.size()),
                   VerdictKept};
    Case.Alter(Entry);
    const TVerdictStore Store({Entry});
    TMemoryStream Buffer;
    VerifyRow(*Scanned.Step, Row, &Store, Buffer);
    const TStoreTrust Expected = !Case.Vouched                            ? TStoreTrust::None
                                 : Case.Sample || SampledByDigest(Digest) ? TStoreTrust::Refuted
                                                                          : TStoreTrust::OnWord;
    EXPECT_EQ(Row.Trust, Expected);
    EXPECT_EQ(Row.Type, Expected == TStoreTrust::OnWord ? ChunkPlainBlock : ChunkRejected);

    // A dropped store is no store.
    TScannedStep Again(Stream);
    VerifyRow(*Again.Step, Again.Step->Rows[0], nullptr, Buffer);
    EXPECT_EQ(Again.Step->Rows[0].Trust, TStoreTrust::None);
    EXPECT_EQ(Again.Step->Rows[0].Type, ChunkRejected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, VouchedRows,
    ::testing::Values(TVouchCase{"TheRowItself", [](TVerdict&) {}, false, true},
                      TVouchCase{"TheRowItselfAsTheFirstOfItsType", [](TVerdict&) {}, true, true},
                      TVouchCase{"OtherPackedBytes", [](TVerdict& E) { E.Digest[7] ^= 1; }, false, false},
                      TVouchCase{"OtherType", [](TVerdict& E) { E.Type = ChunkSubBlocks; }, false, false},
                      TVouchCase{"OtherPackedSize", [](TVerdict& E) { E.PackedSize += 1; }, false, false},
                      TVouchCase{"OtherUnpackedSize", [](TVerdict& E) { E.UnpackedSize -= 1; }, false, false},
                      TVouchCase{"AnotherVerdict", [](TVerdict& E) { E.Verdict = 2; }, false, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------- the store's sample

// A chunk of a test stream, and what the store says of it.  A lie is a block
// of the fast compressor at acceleration 50 under type 2 (level 12), or a
// sub-block chunk of it under type 1: neither rebuilds.
enum class TChunkKind {
    Honest,           // a level-12 block, vouched for
    Unvouched,        // a level-12 block the store does not know
    Lie,              // vouched for, and its digest is no sample
    SampledLie,       // vouched for, and SampledByDigest picks it
    HonestSubBlocks,  // a level-12 sub-block chunk of three sub-blocks, vouched for
    SubBlockLie,      // a sub-block chunk of three, vouched for
};

struct TSampleCase {
    const char* Name;
    std::vector<TChunkKind> Chunks;
    bool Dropped;  // a sample refutes the store
};

// A fast block of plain bytes from Seed on whose digest SampledByDigest says
// Sampled, with its plain bytes.
std::pair<TBytes, TBytes> FastBlockWhoseDigest(bool Sampled, uint32_t Seed) {
    for (;; ++Seed) {
        TBytes Plain = Compressible(30000, Seed);
        TBytes Packed = fixture::FastBlock(Plain, 50);
        if (SampledByDigest(Sha256(Packed.data(), Packed.size())) == Sampled) return {Packed, Plain};
    }
}

// An input of one stream of Kinds, its database and the store that vouches
// for every chunk but the unvouched ones.
struct TSampleInput {
    explicit TSampleInput(const std::vector<TChunkKind>& Kinds) {
        TStreamBuilder Stream(320);
        std::vector<bool> Vouched;
        uint32_t Seed = 321;
        for (const TChunkKind Kind : Kinds) {
            Seed += 100;
            if (Kind == TChunkKind::Lie || Kind == TChunkKind::SampledLie) {
                const auto [Packed, Plain] = FastBlockWhoseDigest(Kind == TChunkKind::SampledLie, Seed);
                Stream.AddChunk(ChunkPlainBlock, Packed, static_cast<int32_t>(Plain.size()));
            } else if (Kind == TChunkKind::HonestSubBlocks || Kind == TChunkKind::SubBlockLie) {
                const TBytes Plain = Compressible(2 * SubBlockSize + 999, Seed);
                if (Kind == TChunkKind::HonestSubBlocks)
                    Stream.AddSubBlockChunk(Plain);
                else
                    Stream.AddChunk(ChunkSubBlocks, fixture::SubBlockChunkMadeWith(Plain, true, 50),
                                    static_cast<int32_t>(Plain.size()));
            } else {
                Stream.AddPlainChunk(Compressible(30000, Seed));
            }
            Stream.AddRaw(Incompressible(300, Seed + 1));
            Vouched.push_back(Kind != TChunkKind::Unvouched);
        }
        Input = Concat({Incompressible(2000, 330), Stream.Bytes(), Incompressible(2000, 331)});
        fixture::WriteDatabase(Directory.Path(), {Stream});
        std::vector<TVerdict> Entries;
        for (size_t I = 0; I < Stream.Records().size(); ++I) {
            const TChunkRecord& Record = Stream.Records()[I];
            if (Vouched[I])
                Entries.push_back(
                    {Sha256(Stream.Bytes().data() + Record.StartOffset, static_cast<size_t>(Record.PackedSize)),
                     static_cast<uint8_t>(Record.ChunkType), Record.PackedSize, Record.UnpackedSize, VerdictKept});
        }
        Store = TVerdictStore(std::move(Entries));
    }

    // Encodes the input with the database and the store on Processors
    // workers; Dropped says whether the run dropped the store.  Adjust may
    // change the state before the run.
    TBytes Encode(
        int32_t Processors, bool& Dropped,
        const std::function<void(TEncoderState&)>& Adjust = [](TEncoderState&) {}) const {
        TMemoryStream In;
        TMemoryStream Out;
        LoadStream(In, Input);
        TEncoderState State(In, Out, Processors);
        State.Database = LoadDatabase(Directory.Path());
        State.Verdicts = Store;
        Adjust(State);
        EncodeRun(State);
        Dropped = State.StoreDropped;
        return StreamBytes(Out);
    }

    TBytes Input;
    TTempDirectory Directory;
    TVerdictStore Store;
};

class StoreSample : public ::testing::TestWithParam<TSampleCase> {};

TEST_P(StoreSample, CatchesALyingStoreSoThatTheContainerIsTheOneWithoutIt) {
    const TSampleCase& Case = GetParam();
    const TSampleInput Sample(Case.Chunks);
    const TBytes Without = EncodeBytes(Sample.Input, Sample.Directory.Path(), 1);
    for (const int32_t Processors : {1, 2, 15}) {
        bool Dropped = false;
        const TBytes With = Sample.Encode(Processors, Dropped);
        EXPECT_EQ(Dropped, Case.Dropped) << Processors << " processors";
        EXPECT_TRUE(With == Without) << "the store changed the container on " << Processors << " processors";
        EXPECT_TRUE(DecodeBytes(With, 4) == Sample.Input) << Processors << " processors";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreSample,
    ::testing::Values(TSampleCase{"HonestForEveryChunk",
                                  {TChunkKind::Honest, TChunkKind::Honest, TChunkKind::HonestSubBlocks,
                                   TChunkKind::Unvouched, TChunkKind::Honest, TChunkKind::HonestSubBlocks},
                                  false},
                      // Its first row of type 2 is a sample.
                      TSampleCase{"ForgedForEveryChunk", {TChunkKind::Lie, TChunkKind::Lie, TChunkKind::Lie}, true},
                      // Honest at first, lying later: a row its digest picks refutes it,
                      // and the rows taken on its word before are compressed again.
                      TSampleCase{"HonestFirstThenLying",
                                  {TChunkKind::Honest, TChunkKind::Honest, TChunkKind::Lie, TChunkKind::SampledLie,
                                   TChunkKind::Lie, TChunkKind::Honest},
                                  true},
                      // The scan's first row of type 2 is one the store does not know: the
                      // writer sends back the first it vouches for.
                      TSampleCase{"FirstRowOfItsTypeUnvouched",
                                  {TChunkKind::Unvouched, TChunkKind::Lie, TChunkKind::Honest, TChunkKind::Lie},
                                  true},
                      // A library that differs for one setting: the first row of type 1.
                      // The sub-block chunks kept on its word go back as pieces.
                      TSampleCase{"RefutedAfterSubBlockChunks",
                                  {TChunkKind::HonestSubBlocks, TChunkKind::HonestSubBlocks, TChunkKind::Honest,
                                   TChunkKind::SampledLie},
                                  true},
                      TSampleCase{"HonestForOneTypeLyingForTheOther",
                                  {TChunkKind::Honest, TChunkKind::Honest, TChunkKind::SubBlockLie, TChunkKind::Honest},
                                  true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A worker that fails on a row the writer sent back fails the run: the
// writer, waiting for that row, stops and gives the step back, and the
// failure is the one reported.
TEST(StoreSample, AFailureOnARowSentBackStopsTheRun) {
    const TSampleInput Sample({TChunkKind::Unvouched, TChunkKind::Lie, TChunkKind::Honest});
    for (const int32_t Processors : {1, 4}) {
        bool Dropped = false;
        EXPECT_THROW(Sample.Encode(Processors, Dropped,
                                   [](TEncoderState& State) {
                                       State.RowTaken = [](const TStepRow& Row, int32_t) {
                                           if (Row.Trust == TStoreTrust::Checking) throw std::runtime_error("worker");
                                       };
                                   }),
                     std::runtime_error)
            << Processors << " processors";
    }
}

}  // namespace
}  // namespace zeridez
