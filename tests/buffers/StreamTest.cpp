// The all-or-error layer and the two concrete streams the modes run on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "buffers/HandleStream.h"
#include "buffers/MemoryStream.h"
#include "common/Errors.h"

namespace zeridez {
namespace {

// Delivers at most one byte per read, like a slow pipe.
class TTrickle : public TStream {
public:
    explicit TTrickle(std::string Input) : Bytes(std::move(Input)) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        // Zero is the only sign of the end, so a caller that loops over short reads has to stop on
        // it.
        if (Count <= 0 || At == Bytes.size()) return 0;
        static_cast<char*>(Buffer)[0] = Bytes[At++];
        return 1;
    }
    int32_t Write(const void*, int32_t) override { return 0; }

private:
    std::string Bytes;
    size_t At = 0;
};

TEST(ReadBuffer, ShortReadsAreNoErrorButTheEndIs) {
    TTrickle Source("abcdef");
    char Got[5] = {};
    Source.ReadBuffer(Got, 4);
    EXPECT_EQ(std::string(Got, 4), "abcd");
    // Only "ef" is left: two reads give a byte each, the third gives 0, and the request for three
    // fails.
    EXPECT_THROW(Source.ReadBuffer(Got, 3), EReadError);
}

TEST(MemoryStream, SizeKeepsContentAndRewindingReusesStorage) {
    TMemoryStream Stream;
    Stream.WriteBuffer("hello world", 11);
    // The position was 11 after the write, so shrinking pulls it back to 5.
    Stream.SetSize(5);
    EXPECT_EQ(Stream.Position(), 5);
    Stream.SetSize(1 << 20);
    EXPECT_EQ(0, std::memcmp(Stream.Memory(), "hello", 5));
    EXPECT_EQ(Stream.Position(), 5);  // growing leaves the position
    // Taken after the growth, because growing may move the block; from here on the address must
    // hold.
    const uint8_t* Storage = Stream.Memory();
    Stream.SetPosition(0);
    Stream.WriteBuffer("HE", 2);
    EXPECT_EQ(Stream.Memory(), Storage);
    EXPECT_EQ(Stream.Size(), 1 << 20);
    Stream.SetPosition(3);
    char Got[2];
    Stream.ReadBuffer(Got, 2);
    EXPECT_EQ(std::string(Got, 2), "lo");
}

class HandleStreamTest : public ::testing::Test {
protected:
    HandleStreamTest() { EXPECT_EQ(pipe(Fds), 0); }
    ~HandleStreamTest() override {
        // CloseEnd leaves -1 behind, so no descriptor is closed twice; its number might by then
        // belong to another file.
        for (int Fd : Fds)
            if (Fd >= 0) close(Fd);
    }
    void CloseEnd(int I) {
        close(Fds[I]);
        Fds[I] = -1;
    }
    int Fds[2] = {-1, -1};
};

TEST_F(HandleStreamTest, EndOfInputReadsAsZero) {
    THandleStream Writer(Fds[1]);
    Writer.WriteBuffer("ab", 2);
    // While a write end is open, a read on the empty pipe would wait instead of returning 0.
    CloseEnd(1);
    THandleStream Reader(Fds[0]);
    char Got[8];
    EXPECT_EQ(Reader.Read(Got, 8), 2);
    EXPECT_EQ(Reader.Read(Got, 8), 0);
}

TEST_F(HandleStreamTest, AFailingReadIsAnErrorNotAnEnd) {
    // A directory can be opened for reading, but read() on it fails, which gives a real error
    // without special set-up.
    const int Directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(Directory, 0);
    THandleStream Reader(Directory);
    char Got[8];
    EXPECT_THROW(Reader.Read(Got, 8), EReadError);
    close(Directory);
}

TEST_F(HandleStreamTest, WritingIntoAClosedPipeIsAWriteError) {
    CloseEnd(0);
    THandleStream Writer(Fds[1]);
    // Writing to a pipe without a reader also raises SIGPIPE, whose default action would end the
    // test program before the exception is seen.
    EXPECT_THROW(Writer.WriteBuffer("x", 1), EWriteError);
}

}  // namespace
}  // namespace zeridez
