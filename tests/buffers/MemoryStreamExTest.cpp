// The window's views: fixed memory, never clamped, never allocating.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "buffers/MemoryStream.h"
#include "buffers/MemoryStreamEx.h"
#include "common/Errors.h"

namespace zeridez {
namespace {

class MemoryStreamExTest : public ::testing::Test {
protected:
    static constexpr int64_t Capacity = 64;
    // Memory must stay declared before Stream: members are built in declaration order, and Stream
    // takes Memory.data().
    MemoryStreamExTest() : Memory(Capacity), Stream(Memory.data(), Capacity) {
        std::iota(Memory.begin(), Memory.end(), uint8_t{1});
    }
    std::vector<uint8_t> Memory;
    TMemoryStreamEx Stream;
};

TEST_F(MemoryStreamExTest, NewStreamIsEmptyOverFullMemory) {
    uint8_t Byte = 0;
    EXPECT_EQ(Stream.Size(), 0);
    EXPECT_EQ(Stream.Read(&Byte, 1), 0);
}

TEST_F(MemoryStreamExTest, GrowingTheSizeExposesWhatMemoryHeld) {
    Stream.SetSize(10);
    uint8_t Bytes[16] = {};
    EXPECT_EQ(Stream.Read(Bytes, 16), 10);
    EXPECT_EQ(0, std::memcmp(Bytes, Memory.data(), 10));
}

TEST_F(MemoryStreamExTest, SizeAboveCapacityIsIgnored) {
    Stream.SetSize(20);
    // One byte too many leaves the size at 20; it is not cut to 64.
    Stream.SetSize(Capacity + 1);
    EXPECT_EQ(Stream.Size(), 20);
}

TEST_F(MemoryStreamExTest, ShrinkingBelowThePositionMovesItToTheEnd) {
    Stream.SetSize(30);
    Stream.SetPosition(25);
    // Position 25 lies past the new end and moves to 10. Further down, 5 is still inside 8 bytes
    // and stays.
    Stream.SetSize(10);
    EXPECT_EQ(Stream.Position(), 10);
    Stream.SetPosition(5);
    Stream.SetSize(8);
    EXPECT_EQ(Stream.Position(), 5);
}

TEST_F(MemoryStreamExTest, WritesAreCutAtTheCapacity) {
    const std::vector<uint8_t> Data(100, 0xEE);
    struct Case {
        int64_t Position;
        int32_t Expected;
    };
    // From position 54 only 10 of the 100 bytes fit. The first case also leaves the size at 64 for
    // the checks after the loop.
    for (const Case& C : {Case{Capacity - 10, 10}, Case{Capacity, 0}, Case{Capacity + 7, 0}, Case{-1, 0}}) {
        Stream.SetPosition(C.Position);
        EXPECT_EQ(Stream.Write(Data.data(), 100), C.Expected) << "at " << C.Position;
    }
    EXPECT_EQ(Memory[Capacity - 11], Capacity - 10);  // untouched below the write
    EXPECT_EQ(Memory[Capacity - 1], 0xEE);
    EXPECT_EQ(Stream.Size(), Capacity);
    Stream.SetPosition(Capacity - 1);
    // One of the two bytes fits; WriteBuffer turns that short write into an exception.
    EXPECT_THROW(Stream.WriteBuffer(Data.data(), 2), EWriteError);
}

TEST_F(MemoryStreamExTest, PositionsOutsideTheContentAreKeptAndTransferNothing) {
    Stream.SetSize(20);
    uint8_t Byte = 0;
    EXPECT_EQ(Stream.Seek(-5, soBeginning), -5);
    EXPECT_EQ(Stream.Read(&Byte, 1), 0);
    EXPECT_EQ(Stream.Position(), -5);
    // The offset is added to the size, 20 + 100, and the result may pass even the capacity of 64.
    EXPECT_EQ(Stream.Seek(100, soEnd), 120);
    EXPECT_EQ(Stream.Size(), 20);  // measuring does not move the position
    EXPECT_EQ(Stream.Position(), 120);
    EXPECT_EQ(Stream.Read(&Byte, -1), 0);
}

TEST(CustomMemoryStreamEx, IsReadOnly) {
    uint8_t Memory[4] = {1, 2, 3, 4};
    TCustomMemoryStreamEx Stream;
    try {
        Stream.Write(Memory, 1);
        FAIL() << "write accepted";
    } catch (const EStreamError& Error) {
        EXPECT_STREQ(Error.what(), "Writing to TCustomMemoryStreamEx is not supported");
    }
    // A size of 2^40 does not fit in 32 bits and throws here, whereas TMemoryStreamEx ignores a
    // size above its capacity.
    EXPECT_THROW(Stream.SetSize(int64_t{1} << 40), ERangeError);
}

TEST(CopyFrom, ShortSourceFailsAfterTheWholePieces) {
    std::vector<uint8_t> Memory(TStream::CopyPiece * 2 + 100, 7);
    TMemoryStreamEx Source(Memory.data(), static_cast<int64_t>(Memory.size()));
    Source.SetSize(static_cast<int64_t>(Memory.size()));
    TMemoryStream Target;
    // The third piece finds only 100 bytes, which must not reach the target.
    EXPECT_THROW(Target.CopyFrom(Source, TStream::CopyPiece * 3), EReadError);
    EXPECT_EQ(Target.Size(), TStream::CopyPiece * 2);
}

TEST(CopyFrom, CountZeroCopiesTheWholeSourceFromItsStart) {
    std::vector<uint8_t> Memory(TStream::CopyPiece + 3);
    std::iota(Memory.begin(), Memory.end(), uint8_t{0});
    TMemoryStreamEx Source(Memory.data(), static_cast<int64_t>(Memory.size()));
    Source.SetSize(static_cast<int64_t>(Memory.size()));
    // Position 50 must not matter: a count of zero rewinds the source first.
    Source.SetPosition(50);
    TMemoryStream Target;
    EXPECT_EQ(Target.CopyFrom(Source, 0), static_cast<int64_t>(Memory.size()));
    ASSERT_EQ(Target.Size(), static_cast<int64_t>(Memory.size()));
    EXPECT_EQ(0, std::memcmp(Target.Memory(), Memory.data(), Memory.size()));
    EXPECT_EQ(Target.CopyFrom(Source, -1), 0);
}

}  // namespace
}  // namespace zeridez
