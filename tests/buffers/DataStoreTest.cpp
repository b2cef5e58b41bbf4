// The input window against a model of its invariants: after step n (from 1)
// view 0 starts at input offset (n-1)S and holds min(2S, N-(n-1)S) bytes, and
// the step is the last once the step before it met the end of the input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "buffers/DataStore.h"
#include "buffers/MemoryStream.h"

namespace zeridez {
namespace {

// Runs the input window over small in-memory sources and checks each step it presents. One source
// hands out a known input in pieces of a chosen size; the other reports its end once and counts
// the reads that come after. Each test builds a window on a source and calls Next until Done is
// set, looking at the views after each call. Done is already set while the last step is being
// presented, so the checks sit inside the loop, after Next.
constexpr int32_t S = 16;

// The inputs here are at most 83 bytes long, where I / 251 is 0 and I * 7 gives a different byte
// for each I, so a view filled from the wrong offset cannot compare equal.
std::string Input(size_t Length) {
    std::string Bytes(Length, '\0');
    for (size_t I = 0; I < Length; ++I) Bytes[I] = static_cast<char>(I * 7 + I / 251);
    return Bytes;
}

// Hands out the input Piece bytes at a time, as a pipe may.
class TPieces : public TStream {
public:
    TPieces(const std::string& Input, int32_t PieceSize) : Bytes(Input), Piece(PieceSize) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        // The last bound makes a read at the end return 0 and keeps At from passing the size,
        // where the subtraction would wrap.
        const size_t N = std::min({static_cast<size_t>(Count), static_cast<size_t>(Piece), Bytes.size() - At});
        std::memcpy(Buffer, Bytes.data() + At, N);
        At += N;
        return static_cast<int32_t>(N);
    }
    int32_t Write(const void*, int32_t) override { return 0; }

private:
    const std::string& Bytes;
    int32_t Piece;
    size_t At = 0;
};

TEST(DataStore, EveryStepMatchesTheModel) {
    // Pieces of 1 and 5 bytes make one step take several reads, so a short read must not pass for
    // the end; 1 << 20 exceeds every input and never limits a read.
    for (int32_t Piece : {1, 5, 1 << 20}) {
        for (int64_t N = 0; N <= 5 * S + 3; ++N) {
            const std::string Bytes = Input(static_cast<size_t>(N));
            TPieces Source(Bytes, Piece);
            TDataStore Window(Source, true, 1, S);
            const uint8_t* Memory = nullptr;
            for (int64_t Step = 1; !Window.Done; ++Step) {
                ASSERT_LE(Step, N / S + 3) << "window never ends for N=" << N;
                Window.Next();
                SCOPED_TRACE("N=" + std::to_string(N) + " piece=" + std::to_string(Piece) +
                             " step=" + std::to_string(Step));
                const int64_t Start = (Step - 1) * S;
                const int64_t Expected = std::min<int64_t>(2 * S, std::max<int64_t>(0, N - Start));
                TMemoryStreamEx& View = Window.View(0);
                EXPECT_EQ(Window.Offset(0), Start);
                ASSERT_EQ(View.Size(), Expected);
                // For N = 0 the second step starts at 16, past the input; the min keeps the
                // pointer inside the string for that empty comparison.
                EXPECT_EQ(0, std::memcmp(View.Memory(), Bytes.data() + std::min<int64_t>(Start, N),
                                         static_cast<size_t>(Expected)));
                // N = 31 leaves step 1 a byte short of 32, so step 2 is the last; N = 32 fills
                // step 1, so step 2 holds 16 bytes and step 3 ends the run with none.
                EXPECT_EQ(Window.Done, Step >= 2 && N - (Step - 2) * S < 2 * S);
                if (Memory) {
                    EXPECT_EQ(View.Memory(), Memory);
                }
                Memory = View.Memory();
            }
        }
    }
}

// Reports its end once, then would deliver more.
class TEndsOnce : public TStream {
public:
    explicit TEndsOnce(size_t Length) : Before(Length) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Before == 0) {
            if (!EndSeen) {
                EndSeen = true;
                return 0;
            }
            ++ReadsAfterEnd;
        }
        // Past the end it still delivers one byte, so a window that reads on gets data it could
        // wrongly present.
        const auto N = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Count), Before ? Before : 1));
        std::memset(Buffer, 'x', static_cast<size_t>(N));
        if (Before) Before -= static_cast<size_t>(N);
        return N;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int ReadsAfterEnd = 0;

private:
    size_t Before;
    bool EndSeen = false;
};

TEST(DataStore, TheSourceIsNotAskedAgainAfterItsEnd) {
    TEndsOnce Source(S + 3);
    TDataStore Window(Source, true, 1, S);
    int64_t Presented = 0;
    while (!Window.Done) {
        Window.Next();
        Presented = Window.Offset(0) + Window.View(0).Size();
    }
    EXPECT_EQ(Source.ReadsAfterEnd, 0);
    EXPECT_EQ(Presented, S + 3);
}

TEST(DataStore, WithoutOverlapStepsFollowEachOther) {
    const std::string Bytes = Input(2 * S + 3);
    TPieces Source(Bytes, 3);
    TDataStore Window(Source, false, 2, S);
    std::string Seen;
    while (!Window.Done) {
        Window.Next();
        // The bytes seen so far give the step's start only because every step before the last is
        // full: 32 of the 35 bytes, then 3.
        const int64_t StepStart = static_cast<int64_t>(Seen.size());
        for (int32_t View = 0; View < 2; ++View) {
            TMemoryStreamEx& Stream = Window.View(View);
            EXPECT_EQ(Window.Offset(View), StepStart + View * S);
            Seen.append(reinterpret_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.Size()));
        }
    }
    EXPECT_EQ(Seen, Bytes);
}

}  // namespace
}  // namespace zeridez
