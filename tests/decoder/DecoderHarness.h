// What the decoder's in-memory tests share: decoding a container held in
// memory, into an output that may refuse bytes, and judging the outcome.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <span>
#include <string>

#include "buffers/MemoryStream.h"
#include "decoder/Decoder.h"
#include "support/Bytes.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"

namespace zeridez::decodertest {

using fixture::Concat;
using fixture::TBytes;

// Takes Limit bytes, then fails every write, like a closed pipe.
class TLimitedOutput : public TMemoryStream {
public:
    explicit TLimitedOutput(int64_t Limit) : FLimit(Limit) {}
    // Room is what is left below the limit, so the last write may be short. With a limit of 35 and
    // 20 bytes held, a write of 30 takes 15 and returns 15, and the next returns 0. The count
    // rests on Length(), which fits output that only grows at its end.
    int32_t Write(const void* Buffer, int32_t Count) override {
        const auto Room = static_cast<int32_t>(std::min<int64_t>(Count, FLimit - Length()));
        return Room <= 0 ? 0 : TMemoryStream::Write(Buffer, Room);
    }

private:
    int64_t FLimit;
};

struct TOutcome {
    TBytes Out;
    std::exception_ptr Failure;
};

// Output is copied into the outcome after a failure too, so tests can check which bytes were
// written before the error.
inline TOutcome DecodeInto(const TBytes& Container, int32_t Processors, TMemoryStream& Output) {
    TMemoryStream Input;
    if (!Container.empty()) Input.WriteBuffer(Container.data(), static_cast<int32_t>(Container.size()));
    // Writing left the position at the end, where Decode would find nothing to read.
    Input.SetPosition(0);
    TOutcome Outcome;
    try {
        Decode(Input, Output, Processors);
    } catch (...) {
        // Keeps the exception with its type, so FailedWith and the tests can throw it again later.
        Outcome.Failure = std::current_exception();
    }
    Outcome.Out.assign(Output.Memory(), Output.Memory() + Output.Length());
    return Outcome;
}

inline TOutcome DecodeBytes(const TBytes& Container, int32_t Processors) {
    TMemoryStream Output;
    return DecodeInto(Container, Processors, Output);
}

inline bool IsPrefix(const TBytes& Part, const TBytes& Whole) {
    // The size test comes first because std::equal would read past the end of a shorter Whole.
    return Part.size() <= Whole.size() && std::equal(Part.begin(), Part.end(), Whole.begin());
}

// Decodes Container on every count of Processors and expects exactly the
// bytes it stands for.
inline void ExpectExactOutput(const fixture::TContainerBuilder& Container, std::span<const int32_t> Processors) {
    for (const int32_t Count : Processors) {
        SCOPED_TRACE("processors " + std::to_string(Count));
        const TOutcome Outcome = DecodeBytes(Container.Bytes(), Count);
        ASSERT_FALSE(Outcome.Failure);
        EXPECT_TRUE(Outcome.Out == Container.Expected())
            << "output of " << Outcome.Out.size() << " bytes, expected " << Container.Expected().size();
    }
}

template <typename TError>
::testing::AssertionResult FailedWith(const TOutcome& Outcome) {
    // Must come before the rethrow, since rethrowing a null exception_ptr is undefined. Classes
    // derived from TError count as a match too.
    if (!Outcome.Failure) return ::testing::AssertionFailure() << "decoding succeeded";
    try {
        std::rethrow_exception(Outcome.Failure);
    } catch (const TError&) {
        return ::testing::AssertionSuccess();
    } catch (const std::exception& Other) {
        return ::testing::AssertionFailure() << "failed with another error: " << Other.what();
    }
}

// The message of a failed run's failure.
inline std::string MessageOf(const TOutcome& Outcome) {
    try {
        std::rethrow_exception(Outcome.Failure);
    } catch (const std::exception& Error) {
        return Error.what();
    }
}

}  // namespace zeridez::decodertest
