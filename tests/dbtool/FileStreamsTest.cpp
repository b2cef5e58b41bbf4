// The merge of the readers' streams: by their starts, the first taken and
// what begins inside it dropped, whichever walk found either; streams that
// only hold their bytes set apart once they have held them.
#include <gtest/gtest.h>

#include <vector>

#include "dbtool/FileStreams.h"

namespace zeridez::dbtool {
namespace {

struct TSpan {
    int64_t Start;
    int64_t End;
    bool HoldsOnly = false;
    bool operator==(const TSpan&) const = default;
};

std::vector<TFoundStream> Streams(const std::vector<TSpan>& Spans) {
    std::vector<TFoundStream> Out;
    for (const TSpan& Span : Spans) {
        TFoundStream& Stream = Out.emplace_back();
        Stream.Start = Span.Start;
        Stream.End = Span.End;
        Stream.HoldsOnly = Span.HoldsOnly;
        if (!Span.HoldsOnly) Stream.Chunks.push_back({Span.Start, 1});
    }
    return Out;
}

std::vector<TSpan> Spans(const std::vector<TFoundStream>& Streams) {
    std::vector<TSpan> Out;
    for (const TFoundStream& Stream : Streams) Out.push_back({Stream.Start, Stream.End, Stream.HoldsOnly});
    return Out;
}

TEST(FileStreams, MergeTakesTheFirstAndDropsWhatBeginsInsideIt) {
    struct TCase {
        const char* Name;
        std::vector<std::vector<TSpan>> Walks;
        std::vector<TSpan> Merged;
        std::vector<TSpan> Held;
    };
    const std::vector<TCase> Cases = {
        {"one walk is taken as it is", {{{0, 10}, {10, 20}, {30, 40}}}, {{0, 10}, {10, 20}, {30, 40}}, {}},
        {"walks that do not meet interleave", {{{0, 10}, {50, 60}}, {{20, 30}}}, {{0, 10}, {20, 30}, {50, 60}}, {}},
        {"an image inside a frame is dropped, and the frame after the image kept",
         {{{0, 100}, {150, 200}}, {{50, 180}}},
         {{0, 100}, {150, 200}},
         {}},
        {"a frame inside an image is dropped", {{{60, 80}, {300, 310}}, {{50, 200}}}, {{50, 200}, {300, 310}}, {}},
        {"a stream across an image's start drops the image", {{{40, 60}}, {{50, 200}}}, {{40, 60}}, {}},
        {"an image without a block holds its bytes and is set apart",
         {{{60, 80}, {250, 260}}, {{50, 200, true}}},
         {{250, 260}},
         {{50, 200, true}}},
        {"one that holds bytes inside a stream is dropped", {{{0, 100}}, {{50, 80, true}}}, {{0, 100}}, {}},
        {"on equal starts the earlier walk's stream is taken", {{{50, 60}}, {{50, 200}}}, {{50, 60}}, {}},
        {"no walk", {}, {}, {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<std::vector<TFoundStream>> Walks;
        for (const std::vector<TSpan>& Walk : Case.Walks) Walks.push_back(Streams(Walk));
        std::vector<TFoundStream> Held;
        const std::vector<TFoundStream> Merged = MergeStreams(std::move(Walks), Held);
        EXPECT_EQ(Spans(Merged), Case.Merged);
        EXPECT_EQ(Spans(Held), Case.Held);
    }
}

}  // namespace
}  // namespace zeridez::dbtool
