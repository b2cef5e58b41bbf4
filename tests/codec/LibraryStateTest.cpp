// The held library states: a state one operation used writes for the next
// what a new state writes, a second state of a kind taken while the first is
// lent is another state, and the binding's release takes the held states
// back (a state freed twice or never shows under the sanitizers).
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "codec/Chunk.h"
#include "codec/LibraryState.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "support/BoundLibrary.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::TBytes;

struct TOperation {
    const char* Name;
    std::function<TBytes()> Run;
};

TBytes Made(const TMemoryStream& Buffer, int64_t Length) { return TBytes(Buffer.Memory(), Buffer.Memory() + Length); }

// Operations on every held state and on the one-shot memory, each on
// bytes and at a level of its own, so that what one leaves in a state
// differs from what the next needs.
std::vector<TOperation> Operations() {
    static const TBytes Text = fixture::Compressible(300000, 11);
    static const TBytes Other = fixture::Compressible(90000, 12);
    const auto Block = [](ESettingMode Mode, int Parameter, const TBytes& Plain, TDictionary Dictionary) {
        return [=] {
            TMemoryStream Buffer;
            const int32_t Size = CompressBlock({ESettingForm::PlainBlock, Mode, Parameter}, Plain.data(),
                                               static_cast<int32_t>(Plain.size()), Dictionary, Buffer);
            return Made(Buffer, Size);
        };
    };
    const auto Chunk = [](ESettingMode Mode, int Parameter, const TBytes& Plain) {
        return [=] {
            TMemoryStream Buffer;
            const TChunkResult Result = CompressSubBlockChunk({ESettingForm::SubBlocks, Mode, Parameter}, Plain.data(),
                                                              static_cast<int32_t>(Plain.size()), Buffer);
            return Made(Buffer, Result.PackedSize);
        };
    };
    const TDictionary Window{Text.data(), 70000};
    return {
        {"HC 12", Block(ESettingMode::HC, 12, Other, {})},
        {"HC 3", Block(ESettingMode::HC, 3, Text, {})},
        {"fast 1", Block(ESettingMode::Fast, 1, Text, {})},
        {"fast 7", Block(ESettingMode::Fast, 7, Other, {})},
        {"linked HC 9", Block(ESettingMode::LinkedHC, 9, Other, Window)},
        {"linked HC 12, contiguous", Block(ESettingMode::LinkedHCContiguous, 12, Other, Window)},
        {"sub-blocks HC 12", Chunk(ESettingMode::HC, 12, Text)},
        {"sub-blocks HC 4", Chunk(ESettingMode::HC, 4, Other)},
        {"sub-blocks fast 2", Chunk(ESettingMode::Fast, 2, Text)},
        {"piece 1",
         [] {
             TMemoryStream Buffer;
             return Made(Buffer, CompressSubBlockPiece(Text.data(), static_cast<int32_t>(Text.size()), 1, Buffer));
         }},
    };
}

// Each operation alone on a thread of its own, whose states are new.
std::vector<TBytes> Fresh(const std::vector<TOperation>& List) {
    std::vector<TBytes> Results(List.size());
    for (size_t I = 0; I < List.size(); ++I) std::thread([&, I] { Results[I] = List[I].Run(); }).join();
    return Results;
}

TEST(HeldStates, AUsedStateWritesWhatANewOneWrites) {
    const std::vector<TOperation> List = Operations();
    const std::vector<TBytes> Expected = Fresh(List);
    // Forwards, backwards, and each twice in a row, all on this thread.
    std::vector<size_t> Order;
    for (size_t I = 0; I < List.size(); ++I) Order.insert(Order.end(), {I, I});
    for (size_t I = List.size(); I-- > 0;) Order.push_back(I);
    for (const size_t I : Order) {
        SCOPED_TRACE(List[I].Name);
        EXPECT_EQ(List[I].Run(), Expected[I]);
    }
}

TEST(HeldStates, AStateTakenWhileOneIsLentIsAnother) {
    THCState First;
    THCState Second;
    EXPECT_NE(First.Get(), Second.Get());
    TFastState Fast;
    TFastState Again;
    EXPECT_NE(Fast.Get(), Again.Get());
    // Operations inside a lease still write what new states write.
    const std::vector<TOperation> List = Operations();
    const std::vector<TBytes> Expected = Fresh(List);
    for (size_t I = 0; I < List.size(); ++I) {
        SCOPED_TRACE(List[I].Name);
        EXPECT_EQ(List[I].Run(), Expected[I]);
    }
}

TEST(HeldStates, ReleasingTheBindingTakesThemBackAndRebindingMakesNewOnes) {
    const std::vector<TOperation> List = Operations();
    const std::vector<TBytes> Expected = Fresh(List);
    for (const TOperation& Operation : List) Operation.Run();  // every kind held here
    ReleaseLz4();
    LoadLz4(fixture::RealLibrary());
    for (size_t I = 0; I < List.size(); ++I) {
        SCOPED_TRACE(List[I].Name);
        EXPECT_EQ(List[I].Run(), Expected[I]);
    }
}

}  // namespace
}  // namespace zeridez
