// Cutting streams that records cannot reach: the rule on small files with a
// small reach (where pieces start, which chunks are passed over and why), and
// once for real on a sparse file of more than 2 GiB, through zeridez-db add,
// zeridez e and zeridez d.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/Chunk.h"
#include "dbtool/StreamCuts.h"
#include "support/Fixture.h"
#include "support/Lz4Frames.h"
#include "support/Sandbox.h"

namespace zeridez::dbtool {
namespace {

using fixture::TBytes;

constexpr int64_t Reach = 4000;

TFoundChunk Chunk(int64_t Offset, TChunkFate Fate = TChunkFate::Kept) {
    TFoundChunk Found;
    Found.Offset = Offset;
    Found.PackedSize = 100;
    Found.Type = ChunkPlainBlock;
    Found.Fate = Fate;
    return Found;
}

bool Kept(const TFoundChunk& Found) { return Found.Fate == TChunkFate::Kept; }

TEST(StreamCuts, PiecesStartAtTheFirstRecordedChunkOutOfReachWhoseSignatureIsFree) {
    struct TCase {
        const char* Name;
        std::vector<TFoundChunk> Chunks;                  // of one stream from 0
        std::vector<std::pair<int64_t, int64_t>> Copies;  // 512 bytes copied from, to
        std::vector<int64_t> Starts;                      // of the pieces
        std::vector<int64_t> OutOfReach;                  // chunks passed over
        bool Later = true;                                // another stream after it, at 14000
    };
    const std::vector<TCase> Cases = {
        {"all within reach", {Chunk(100), Chunk(2000), Chunk(4000)}, {}, {0}, {}},
        {"one cut", {Chunk(100), Chunk(3000), Chunk(4100), Chunk(6000)}, {}, {0, 4100}, {}},
        {"a cut per reach", {Chunk(100), Chunk(4100), Chunk(8000), Chunk(8200), Chunk(12100)}, {}, {0, 4100, 8200}, {}},
        {"chunks without a record need no cut",
         {Chunk(100), Chunk(5000, TChunkFate::Stored), Chunk(9000, TChunkFate::Differs)},
         {},
         {0},
         {}},
        {"an earlier copy of the bytes", {Chunk(100), Chunk(4100), Chunk(4300)}, {{4100, 1500}}, {0, 4300}, {4100}},
        {"the same bytes as a stream start after it",
         {Chunk(100), Chunk(4100), Chunk(4300)},
         {{4100, 14000}},
         {0, 4300},
         {4100}},
        {"too close to the end for a signature", {Chunk(100), Chunk(19700)}, {}, {0}, {19700}, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBytes File = fixture::Incompressible(20000, 1);
        for (const auto& [From, To] : Case.Copies)
            std::copy(File.begin() + From, File.begin() + From + SignatureSize, File.begin() + To);
        std::vector<TFoundStream> Streams(1);
        Streams[0].Start = 0;
        Streams[0].End = Case.Later ? 14000 : 20000;
        Streams[0].Chunks = Case.Chunks;
        if (Case.Later) {
            // A stream after it, whose signature no piece may take.
            Streams.emplace_back();
            Streams[1].Start = 14000;
            Streams[1].End = 14600;
            Streams[1].Chunks = {Chunk(14000)};
        }
        CutLongStreams(File.data(), static_cast<int64_t>(File.size()), Streams, Kept, Reach);

        std::vector<int64_t> Starts;
        std::vector<int64_t> Passed;
        size_t Chunks = 0;
        for (size_t I = 0; I + (Case.Later ? 1 : 0) < Streams.size(); ++I) {
            const TFoundStream& Piece = Streams[I];
            Starts.push_back(Piece.Start);
            EXPECT_EQ(Piece.Continued, I > 0);
            for (const TFoundChunk& Found : Piece.Chunks) {
                ++Chunks;
                if (Found.Fate == TChunkFate::OutOfReach) Passed.push_back(Found.Offset);
                if (Kept(Found)) {
                    EXPECT_LE(Found.Offset - Piece.Start, Reach);
                }
                EXPECT_LE(Found.Offset + Found.PackedSize, Piece.End);
            }
        }
        EXPECT_EQ(Starts, Case.Starts);
        EXPECT_EQ(Passed, Case.OutOfReach);
        EXPECT_EQ(Chunks, Case.Chunks.size());
        if (Case.Later) {
            EXPECT_EQ(Streams.back().Start, 14000);
            EXPECT_FALSE(Streams.back().Continued);
        }
    }
}

TEST(StreamCuts, AfterEnoughFailedSearchesTheRestIsGivenUp) {
    // Every chunk out of reach has an earlier copy of its bytes, each
    // different: each try searches, and none opens a piece.
    TBytes File = fixture::Incompressible(60000, 2);
    std::vector<TFoundStream> Streams(1);
    Streams[0].End = 60000;
    Streams[0].Chunks.push_back(Chunk(0));
    for (int64_t I = 0; I < 12; ++I) {
        const int64_t At = 10000 + 1000 * I;
        std::copy(File.begin() + At, File.begin() + At + SignatureSize, File.begin() + 600 * I + 100);
        Streams[0].Chunks.push_back(Chunk(At));
    }
    // A free one after them would open a piece, but the search has stopped.
    Streams[0].Chunks.push_back(Chunk(40000));
    CutLongStreams(File.data(), static_cast<int64_t>(File.size()), Streams, Kept, Reach);
    ASSERT_EQ(Streams.size(), 1u);
    for (size_t I = 1; I < Streams[0].Chunks.size(); ++I)
        EXPECT_EQ(Streams[0].Chunks[I].Fate, TChunkFate::OutOfReach) << I;
}

// A frame of more than 2 GiB as a sparse file: a level-12 block, stored
// blocks of 4 MiB of zeros (holes in the file), then, past 2 GiB, two more
// level-12 blocks, the first again and a new one, and the end mark.
// Signature-wise, the first block's bytes occur at the start, so its copy
// cannot open the piece past 2 GiB and the new block after it does.  Written
// at At of the file open at Handle, each of Copies times, with 1,000 random
// bytes before the first and after each.
void WriteLargeFrames(int Handle, int64_t& At, int Copies) {
    constexpr size_t Block = 4 << 20;
    const TBytes First = fixture::Frame(fixture::Tiled(Block, 3), {"", LZ4F_max4MB});
    const TBytes Other = fixture::Frame(fixture::Tiled(Block, 4), {"", LZ4F_max4MB});
    // Header of 7 bytes, one block (size word and bytes), end mark.
    const TBytes Header(First.begin(), First.begin() + 7);
    const TBytes FirstBlock(First.begin() + 7, First.end() - 4);
    const TBytes OtherBlock(Other.begin() + 7, Other.end() - 4);
    const auto Write = [&](const TBytes& Bytes) {
        ASSERT_EQ(::pwrite(Handle, Bytes.data(), Bytes.size(), At), static_cast<ssize_t>(Bytes.size()));
        At += static_cast<int64_t>(Bytes.size());
    };
    Write(fixture::Incompressible(1000, 5));
    for (int Copy = 0; Copy < Copies; ++Copy) {
        const int64_t Start = At;
        Write(Header);
        Write(FirstBlock);
        TBytes Stored;
        fixture::PutLe32(Stored, 0x80000000u | Block);
        while (At - Start < (int64_t{1} << 31) + (64 << 20)) {
            Write(Stored);
            At += Block;
        }
        Write(FirstBlock);
        Write(OtherBlock);
        Write(TBytes(4, 0));
        Write(fixture::Incompressible(1000, 6));
    }
}

TEST(StreamCuts, AFrameOfMoreThan2GiBKeepsItsChunksPastIt) {
    sandbox::TSandbox Box;
    const std::string Path = Box.Dir() + "/large.bin";
    const int Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Handle, 0);
    int64_t At = 0;
    WriteLargeFrames(Handle, At, 1);
    ::close(Handle);

    const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("1 stream (frames 1, "), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(" 2 kept; not kept: "), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(" 1 too far from the stream start; 2 database files"), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(": frame continued, 1 chunks, 1 kept -> "), std::string::npos) << Add.Err;

    // The whole round trip in one pass: the container to stat through a
    // fifo, and on through zeridez d to cmp.
    const std::string Command = "bash -c 'set -o pipefail; cd " + Box.Dir() +
                                " && mkfifo container && { ./zeridez-db stat < container > stat.txt & } && "
                                "./zeridez e < large.bin | tee container | ./zeridez d | cmp - large.bin && wait'";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    std::ifstream Stat(Box.Dir() + "/stat.txt");
    const std::string Text(std::istreambuf_iterator<char>(Stat), {});
    EXPECT_NE(Text.find("\nrows                   2\n"), std::string::npos)
        << Text << Add.Err << Box.RunDb({"list"}).Out;
}

// A file that holds such a frame twice: every piece of the first is used at
// every place it occurs, so the copy keeps what each piece keeps.
TEST(StreamCuts, EveryPieceOfAStreamWithACopyIsARepeat) {
    sandbox::TSandbox Box;
    const std::string Path = Box.Dir() + "/twice.bin";
    const int Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Handle, 0);
    int64_t At = 0;
    WriteLargeFrames(Handle, At, 2);
    ::close(Handle);

    const sandbox::TRunResult Add = Box.RunDb({"add", "-v", Path});
    ASSERT_EQ(Add.Status, 0) << Add.Err;
    EXPECT_NE(Add.Err.find("2 streams (frames 2, "), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(", 4 kept; not kept: "), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find("; 1 copy of a stream, kept with it; 2 database files"), std::string::npos) << Add.Err;
    EXPECT_NE(Add.Err.find(": frame continued, 1 chunks, 1 kept, used at every place it occurs -> "), std::string::npos)
        << Add.Err;
    const sandbox::TRunResult List = Box.RunDb({"list"});
    size_t Repeats = 0;
    for (size_t Found = List.Out.find(".zlx "); Found != std::string::npos; Found = List.Out.find(".zlx ", Found + 1))
        ++Repeats;
    EXPECT_EQ(Repeats, 2u) << List.Out;
}

}  // namespace
}  // namespace zeridez::dbtool
