// The chunk codecs against chunks that liblz4 makes directly, and against
// chunks whose headers or records lie.  Hostile inputs live in heap blocks of
// exactly their size, so that the sanitizer build sees any read past a chunk;
// its leak checker sees any decode state that a way out forgets to free.
#include <gtest/gtest.h>

#include <lz4.h>
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "codec/Chunk.h"
#include "codec/Setting.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

using fixture::Exact;
using fixture::LoadLittle32;
using fixture::StoreLittle32;
using fixture::TBytes;

// Copies only the first Count bytes, because a buffer can be longer than the chunk last written
// into it. Callers pass the size the codec reported, not Buffer.Length().
TBytes Contents(const TMemoryStream& Buffer, int64_t Count) { return TBytes(Buffer.Memory(), Buffer.Memory() + Count); }

// Takes the buffer from the caller so that a test can hand in one that an earlier row has already
// grown. Success is not looked at here; the callers compare the returned bytes instead.
TBytes Compressed(const TBytes& Plain, TMemoryStream& Buffer) {
    const TChunkResult Result = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
    return Contents(Buffer, Result.PackedSize);
}

// ---- ChunkCrc ----

TEST(ChunkCrc, IsZlibCrc32OfTheCheckString) {
    const char* Check = "123456789";
    // 0xCBF43926 is the published CRC-32 check value for the nine ASCII digits, so this pins the
    // polynomial, the bit order and the final inversion all at once.
    EXPECT_EQ(ChunkCrc(0, reinterpret_cast<const uint8_t*>(Check), 9), 0xCBF43926u);
    EXPECT_EQ(ChunkCrc(0, nullptr, 0), 0u);
    // zlib's own crc32 answers 0 for a null buffer whatever running value it is given. An empty
    // piece must hand the running value back instead, or one empty piece in a chain would wipe out
    // all that came before it.
    EXPECT_EQ(ChunkCrc(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(ChunkCrc, PiecesChainToTheCrcOfTheirConcatenation) {
    const TBytes Bytes = fixture::Incompressible(100000, 1);
    const uint32_t Whole = ChunkCrc(0, Bytes.data(), Bytes.size());
    // The cuts at 0 and 100000 leave one of the two pieces empty, and the others split the bytes
    // unevenly, next to both ends and at 4096.
    for (size_t Cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{99999}, size_t{100000}}) {
        SCOPED_TRACE(Cut);
        EXPECT_EQ(ChunkCrc(ChunkCrc(0, Bytes.data(), Cut), Bytes.data() + Cut, Bytes.size() - Cut), Whole);
    }
}

TEST(ChunkCrc, RangeLongerThanFourGibibytesIsFedWhole) {
    // zlib counts in uInt: a range of 4 GiB + 16 handed over in one call would
    // be taken as 16 bytes.  Untouched anonymous pages read as zeros and cost
    // no memory.
    constexpr size_t Length = (size_t{1} << 32) + 16;
    void* Map = mmap(nullptr, Length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Map == MAP_FAILED) GTEST_SKIP() << "no address space for 4 GiB";
    const auto* Zeros = static_cast<const uint8_t*>(Map);
    uint32_t Chained = 0;
    for (size_t Done = 0; Done < Length;) {
        // Each piece stays below 4 GiB, so its length fits zlib's 32-bit count. The loop makes
        // three calls: 1.5 GiB, 1.5 GiB, then the remaining 1 GiB and 16 bytes.
        const size_t Piece = std::min<size_t>(Length - Done, size_t{3} << 29);  // 1.5 GiB
        Chained = ChunkCrc(Chained, Zeros + Done, Piece);
        Done += Piece;
    }
    EXPECT_EQ(ChunkCrc(0, Zeros, Length), Chained);
    // Length modulo 2^32 is 16, so a length cut to 32 bits would give exactly the checksum of 16
    // zeros. The comparison with the chained value could not tell why it failed; this one names
    // that case.
    EXPECT_NE(ChunkCrc(0, Zeros, Length), ChunkCrc(0, Zeros, 16));
    munmap(Map, Length);
}

// ---- CompressSubBlocks ----

TEST(CompressSubBlocks, NothingForNoPlainBytes) {
    for (int32_t N : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(N);
        TMemoryStream Buffer;
        // The buffer starts with known bytes so that both a resize and a write into it would show:
        // for no plain bytes it must be left as it was.
        Buffer.SetSize(3);
        std::memcpy(Buffer.Memory(), "abc", 3);
        const TChunkResult Result = CompressSubBlocks(reinterpret_cast<const uint8_t*>("x"), N, Buffer);
        EXPECT_EQ(Result.PackedSize, 0);
        EXPECT_EQ(Result.UnpackedSize, 0);
        EXPECT_EQ(Buffer.Length(), 3);
        EXPECT_EQ(std::memcmp(Buffer.Memory(), "abc", 3), 0);
    }
}

// Size is the number of plain bytes to compress, and PlainLengths the plain length expected in
// each sub-block header, in order; the lengths add up to Size.
struct TCutCase {
    const char* Name;
    size_t Size;
    std::vector<int32_t> PlainLengths;
};

TEST(CompressSubBlocks, CutsPlainBytesIntoBlocksOf0x30000) {
    // 0x30000 is 196,608 bytes. A size that is an exact multiple must not be followed by an empty
    // sub-block, and one byte more must open a new one. The last case is 589,824 + 777 = 590,601
    // bytes in four blocks.
    const TCutCase Cases[] = {
        {"one byte", 1, {1}},
        {"exactly one block", 0x30000, {0x30000}},
        {"one block and a byte", 0x30001, {0x30000, 1}},
        {"several blocks", 3 * 0x30000 + 777, {0x30000, 0x30000, 0x30000, 777}},
    };
    for (const TCutCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBytes Plain = fixture::Compressible(Case.Size, 2);
        TMemoryStream Buffer;
        const TChunkResult Result = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
        const TBytes Chunk = Contents(Buffer, Result.PackedSize);
        std::vector<int32_t> PlainLengths;
        for (const fixture::TSubBlock& Block : fixture::SubBlocksOf(Chunk)) PlainLengths.push_back(Block.Plain);
        EXPECT_EQ(PlainLengths, Case.PlainLengths);
        EXPECT_EQ(Result.UnpackedSize, static_cast<int32_t>(Case.Size));
        // The header lengths alone would not notice different packed bytes, so the whole chunk is
        // also compared with the one the fixture builds.
        EXPECT_EQ(Chunk, fixture::SubBlockChunk(Plain));
    }
}

TEST(CompressSubBlocks, SameBytesWhateverTheBufferHeldBefore) {
    // A row that LZ4 cannot shrink needs more room than its plain size; the
    // chunk must not depend on whether an earlier, larger row left that room.
    const TBytes BigRow = fixture::Incompressible(0x30000 * 6, 3);
    const struct {
        const char* Name;
        TBytes Plain;
    } Rows[] = {
        {"text", fixture::Compressible(0x30000 * 2 + 5, 4)},
        {"noise", fixture::Incompressible(0x30000 * 2 + 5, 5)},
        {"noise of one block", fixture::Incompressible(0x30000, 6)},
        {"short noise", fixture::Incompressible(1000, 7)},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        TMemoryStream Fresh;
        const TBytes FromFresh = Compressed(Row.Plain, Fresh);
        TMemoryStream Used;
        // The result is dropped on purpose: this call only leaves Used large and full of another
        // row's bytes. BigRow is six blocks long, against two blocks and 5 bytes for the longest
        // row below.
        Compressed(BigRow, Used);
        const TBytes FromUsed = Compressed(Row.Plain, Used);
        EXPECT_EQ(FromFresh, FromUsed);
        EXPECT_EQ(FromFresh, fixture::SubBlockChunk(Row.Plain));
        // A sub-block's Length counts its own 8-byte header, so anything above 8 means that packed
        // bytes follow. This also covers the 5-byte tail of the two-block rows.
        for (const fixture::TSubBlock& Block : fixture::SubBlocksOf(FromFresh)) EXPECT_GT(Block.Length, 8);
    }
}

TEST(CompressSubBlocks, ThreadsCompressingOneSourceAgree) {
    const TBytes Plain = fixture::Compressible(0x30000 * 3 + 99, 8);
    const TBytes Expected = fixture::SubBlockChunk(Plain);
    constexpr int Threads = 4;
    // Sized before any thread starts, so the vector never reallocates under the workers; each one
    // writes only the element of its own index and needs no lock.
    std::vector<TBytes> Chunks(Threads);
    std::vector<std::thread> Workers;
    for (int I = 0; I < Threads; ++I)
        Workers.emplace_back([&, I] {
            TMemoryStream Buffer;
            Chunks[static_cast<size_t>(I)] = Compressed(Plain, Buffer);
        });
    // The chunks may be read only after every worker has been joined, since nothing else orders
    // their writes before the comparison.
    for (std::thread& Worker : Workers) Worker.join();
    for (const TBytes& Chunk : Chunks) EXPECT_EQ(Chunk, Expected);
}

// ---- DecompressSubBlocks ----

TEST(DecompressSubBlocks, DecodesWhatCompressSubBlocksWrote) {
    for (size_t Size : {size_t{1}, size_t{0x30000}, size_t{0x30001}, size_t{3 * 0x30000 + 777}}) {
        SCOPED_TRACE(Size);
        const TBytes Plain = fixture::Compressible(Size, 9);
        TMemoryStream Packed;
        const TChunkResult Compressed = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Size), Packed);
        // The chunk is copied out of the larger Packed buffer into a block of exactly its size;
        // decoded in place, a read past its end could land in spare room and go unseen.
        const TBytes Chunk = Exact(Contents(Packed, Compressed.PackedSize));
        TMemoryStream Buffer;
        const TChunkResult Result = DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer);
        ASSERT_TRUE(Result.Success);
        // On success PackedSize is the input consumed, which must be the whole chunk and not just
        // the sub-blocks up to some point.
        EXPECT_EQ(Result.PackedSize, Compressed.PackedSize);
        EXPECT_EQ(Result.UnpackedSize, static_cast<int32_t>(Size));
        EXPECT_EQ(Contents(Buffer, Result.UnpackedSize), Plain);
    }
}

TEST(DecompressSubBlocks, AcceptsAnyPlainLengths) {
    // Blocks of 1000 plain bytes refer back across many block boundaries.
    const TBytes Plain = fixture::Compressible(20500, 10);
    const TBytes Chunk = Exact(fixture::SubBlockChunk(Plain, 1000));
    // 20,500 bytes cut every 1000 give 20 full blocks and one of 500. All of them lie within LZ4's
    // 65,535-byte reach, so a late block may copy from any earlier one, and the decoder must not
    // count on blocks of 0x30000.
    ASSERT_EQ(fixture::SubBlocksOf(Chunk).size(), 21u);
    TMemoryStream Buffer;
    const TChunkResult Result = DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer);
    ASSERT_TRUE(Result.Success);
    EXPECT_EQ(Result.UnpackedSize, 20500);
    EXPECT_EQ(Contents(Buffer, 20500), Plain);
}

TEST(DecompressSubBlocks, GrowsTheBufferOnceWhenTheHeadersSayMore) {
    // The plain bytes stay where they were decoded: a buffer that moved in the
    // middle would leave later blocks copying from freed memory.
    const TBytes Plain = fixture::Compressible(0x30000 * 4, 12);
    const TBytes Chunk = Exact(fixture::SubBlockChunk(Plain));
    TMemoryStream Buffer;
    // Far too small for the 786,432 plain bytes, but not empty, so the decoder has to grow a
    // buffer that is already in use. It may grow it further than needed, hence the "at least"
    // below.
    Buffer.SetSize(100);
    const TChunkResult Result = DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer);
    ASSERT_TRUE(Result.Success);
    EXPECT_GE(Buffer.Length(), static_cast<int64_t>(Plain.size()));
    EXPECT_EQ(Contents(Buffer, Result.UnpackedSize), Plain);
}

struct TLie {
    const char* Name;
    // Alters an honest chunk in place; it may also change the chunk's size, so pointers and sizes
    // must be taken again afterwards.
    std::function<void(TBytes& Chunk)> Tell;
};

TEST(DecompressSubBlocks, FailsOnHeadersThatLie) {
    const TBytes Plain = fixture::Compressible(0x30000 * 2 + 4000, 13);
    const TBytes Honest = fixture::SubBlockChunk(Plain);
    const std::vector<fixture::TSubBlock> Blocks = fixture::SubBlocksOf(Honest);
    ASSERT_EQ(Blocks.size(), 3u);
    // These offsets point at the headers, not at the packed bytes, which start 8 further on. They
    // are measured on the honest chunk and hold in a copy only until a lie removes bytes in front
    // of them.
    const size_t First = Blocks[0].Offset;
    const size_t Second = Blocks[1].Offset;
    const size_t Last = Blocks[2].Offset;
    // A header is two little-endian 32-bit words: the sub-block's length, its own 8 bytes
    // included, and at +4 the plain length.
    auto SetLength = [](TBytes& Chunk, size_t Header, int32_t L) { StoreLittle32(&Chunk[Header], L); };
    auto SetPlain = [](TBytes& Chunk, size_t Header, int32_t P) { StoreLittle32(&Chunk[Header + 4], P); };
    const TLie Lies[] = {
        {"nothing at all", [](TBytes& Chunk) { Chunk.clear(); }},
        {"a header cut short", [](TBytes& Chunk) { Chunk.resize(5); }},
        {"bytes after the last block too few for a header",
         [](TBytes& Chunk) {
             // Five bytes cannot hold an 8-byte header. The blocks before them are all good, so
             // the decoder must refuse the leftover rather than stop quietly at the last full
             // block.
             Chunk.insert(Chunk.end(), {1, 2, 3, 4, 5});
         }},
        {"a length of 7", [&](TBytes& Chunk) { SetLength(Chunk, First, 7); }},
        {"a length of 0", [&](TBytes& Chunk) { SetLength(Chunk, Second, 0); }},
        {"a negative length", [&](TBytes& Chunk) { SetLength(Chunk, Second, -8); }},
        {"a length of INT32_MIN", [&](TBytes& Chunk) { SetLength(Chunk, First, INT32_MIN); }},
        {"the last length one past the chunk",
         [&](TBytes& Chunk) { SetLength(Chunk, Last, LoadLittle32(&Chunk[Last]) + 1); }},
        {"a length that wraps a 32-bit sum", [&](TBytes& Chunk) { SetLength(Chunk, Second, INT32_MAX); }},
        {"a first length as long as the chunk and the rest",
         [&](TBytes& Chunk) { SetLength(Chunk, First, static_cast<int32_t>(Chunk.size()) + 1); }},
        {"a negative plain length", [&](TBytes& Chunk) { SetPlain(Chunk, Second, -1); }},
        {"plain lengths that overflow 32 bits",
         [&](TBytes& Chunk) {
             // Each value fits in 32 bits by itself, but their sum is 0xFFFFFFE0, which a signed
             // 32-bit total would hold as -32.
             SetPlain(Chunk, First, 0x7FFFFFF0);
             SetPlain(Chunk, Second, 0x7FFFFFF0);
         }},
        {"a plain length one short", [&](TBytes& Chunk) { SetPlain(Chunk, Last, 3999); }},
        {"a plain length one long", [&](TBytes& Chunk) { SetPlain(Chunk, Last, 4001); }},
        {"a middle plain length one long", [&](TBytes& Chunk) { SetPlain(Chunk, Second, 0x30001); }},
        {"a block with no packed bytes",
         [&](TBytes& Chunk) {
             // The new header agrees with the chunk's size: its length of 8 ends exactly at the
             // chunk's end. What is wrong is that nothing follows it, while even an empty LZ4
             // block has one token byte.
             const size_t End = Chunk.size();
             Chunk.resize(End + 8);
             SetLength(Chunk, End, 8);
             SetPlain(Chunk, End, 0);
         }},
        {"truncated LZ4 data",
         [&](TBytes& Chunk) {
             // The chunk and the last header's length shrink by the same 3 bytes, so the lengths
             // still add up and only decoding the packed bytes can find the damage.
             Chunk.resize(Chunk.size() - 3);
             SetLength(Chunk, Last, LoadLittle32(&Chunk[Last]) - 3);
         }},
        {"a truncated first block",
         [&](TBytes& Chunk) {
             // The length must be read before the erase. The last 10 packed bytes of the first
             // block go, and its length drops by 10 too, so that it still leads to the second
             // header; the fault is then inside the first block and not in the chain of headers.
             const int32_t L = LoadLittle32(&Chunk[First]);
             Chunk.erase(Chunk.begin() + static_cast<ptrdiff_t>(L) - 10, Chunk.begin() + static_cast<ptrdiff_t>(L));
             SetLength(Chunk, First, L - 10);
         }},
        {"a corrupt token", [&](TBytes& Chunk) { Chunk[Second + 8] = 0xFF; }},
    };
    for (const TLie& Lie : Lies) {
        SCOPED_TRACE(Lie.Name);
        // Each lie starts from a fresh copy, so that no case fails because of the one before it.
        TBytes Told = Honest;
        Lie.Tell(Told);
        // Made exact after the lie is told, since a lie may have changed the size and the heap
        // block must end where the altered chunk ends.
        const TBytes Chunk = Exact(Told);
        const auto M = static_cast<int32_t>(Chunk.size());
        TMemoryStream Buffer;
        EXPECT_FALSE(DecompressSubBlocks(Chunk.data(), M, Buffer).Success);
        TMemoryStream DecodeBuffer;
        // The same chunk goes through DecodeChunk with the true plain size, so a failure comes
        // from the chunk and not from its record.
        EXPECT_FALSE(
            DecodeChunk(Chunk.data(), M, static_cast<int32_t>(Plain.size()), ChunkSubBlocks, DecodeBuffer).Success);
    }
}

TEST(DecompressSubBlocks, FailsWhenTheRecordCutsTheChunkShort) {
    const TBytes Chunk = Exact(fixture::SubBlockChunk(fixture::Compressible(0x30000 + 100, 14)));
    const auto Size = static_cast<int32_t>(Chunk.size());
    // 4 is less than a header, 8 is a header with nothing behind it, and Size - 1 ends inside the
    // last sub-block. The bytes past M are the genuine rest of the chunk, so M alone tells the
    // decoder that it is cut short.
    for (int32_t M : {0, -1, INT32_MIN, 4, 8, Size - 1}) {
        SCOPED_TRACE(M);
        TMemoryStream Buffer;
        EXPECT_FALSE(DecompressSubBlocks(Chunk.data(), M, Buffer).Success);
    }
}

TEST(DecompressSubBlocks, PlainTotalPastInt32FailsBeforeGrowing) {
    TBytes Told = fixture::SubBlockChunk(fixture::Compressible(0x30000 * 2, 15));
    // Offset 4 is the first header's plain length. INT32_MAX still fits by itself; adding the
    // second block's 0x30000 is what takes the total past 32 bits.
    StoreLittle32(&Told[4], INT32_MAX);
    const TBytes Chunk = Exact(Told);
    TMemoryStream Buffer;
    EXPECT_FALSE(DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer).Success);
    // A length still at 0 shows that the headers were summed and refused before any memory was
    // asked for.
    EXPECT_EQ(Buffer.Length(), 0);
}

TEST(DecompressSubBlocks, PlainLengthBeyondWhatItsBytesDecodeToFailsBeforeGrowing) {
    // A 1 GiB claim in a block of a few hundred bytes: LZ4 expands a byte
    // into at most 255.
    TBytes Told = fixture::SubBlockChunk(fixture::Compressible(4000, 16));
    // 1 GiB still fits an int32_t, so the check on the total does not catch it. At 255 plain bytes
    // for each packed one, the claim would need more than 4.2 million packed bytes.
    StoreLittle32(&Told[4], 1 << 30);
    const TBytes Chunk = Exact(Told);
    TMemoryStream Buffer;
    EXPECT_FALSE(DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer).Success);
    EXPECT_EQ(Buffer.Length(), 0);
}

// ---- DecodeChunk ----

TEST(DecodeChunk, TakesPlainBlocksOfAnyLevel) {
    // More than 0x30000 bytes, yet still a single block: plain blocks are not cut into sub-blocks.
    // DecodeChunk is not told the level, since every level writes the same format.
    const TBytes Plain = fixture::Compressible(300000, 16);
    for (int Level : {12, 9, 3, 0}) {
        SCOPED_TRACE(Level);
        const TBytes Block = Exact(fixture::PlainBlock(Plain, Level));
        TMemoryStream Buffer;
        const TChunkResult Result = DecodeChunk(Block.data(), static_cast<int32_t>(Block.size()),
                                                static_cast<int32_t>(Plain.size()), ChunkPlainBlock, Buffer);
        ASSERT_TRUE(Result.Success);
        EXPECT_EQ(Result.PackedSize, static_cast<int32_t>(Block.size()));
        EXPECT_EQ(Result.UnpackedSize, static_cast<int32_t>(Plain.size()));
        EXPECT_EQ(Contents(Buffer, Result.UnpackedSize), Plain);
    }
}

TEST(DecodeChunk, EveryTypeButOneIsAPlainBlock) {
    const TBytes Plain = fixture::Compressible(5000, 17);
    const TBytes Block = Exact(fixture::PlainBlock(Plain, 12));
    // Only ChunkSubBlocks selects the sub-block decoder; any other value, even one without a
    // meaning of its own, is read as a plain block.
    for (uint8_t Type : {uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{255}}) {
        SCOPED_TRACE(int{Type});
        TMemoryStream Buffer;
        EXPECT_TRUE(DecodeChunk(Block.data(), static_cast<int32_t>(Block.size()), 5000, Type, Buffer).Success);
    }
    TMemoryStream Buffer;
    // Read as sub-blocks, the block's first 8 bytes are taken for a header, and the lengths they
    // give do not fit the chunk.
    EXPECT_FALSE(DecodeChunk(Block.data(), static_cast<int32_t>(Block.size()), 5000, ChunkSubBlocks, Buffer).Success);
}

// A block of 4 literals, a 4- or 5-byte match one word back, and 12 literals:
// 20 packed bytes for 20 or 21 plain ones.
TBytes HandMadeBlock(bool LongerMatch) {
    // In the token 0x41 the high half is 4 literals and the low half a match length less 4, so 5
    // bytes. The offset 4, 0 is little-endian, and 0xC0 starts a last sequence of 12 literals
    // without a match. Packed: 1 + 4 + 2 + 1 + 12 = 20; plain: 4 + 5 + 12 = 21, or 20 with the
    // token 0x40.
    TBytes Block = {static_cast<uint8_t>(LongerMatch ? 0x41 : 0x40), 'a', 'b', 'c', 'd', 4, 0, 0xC0};
    for (char C : std::string("efghijklmnop")) Block.push_back(static_cast<uint8_t>(C));
    return Block;
}

TEST(DecodeChunk, PlainBlockMustBeSmallerThanItsPlainBytes) {
    const TBytes Even = Exact(HandMadeBlock(false));
    const TBytes Smaller = Exact(HandMadeBlock(true));
    ASSERT_EQ(Even.size(), 20u);
    TMemoryStream Buffer;
    EXPECT_FALSE(DecodeChunk(Even.data(), 20, 20, ChunkPlainBlock, Buffer).Success);
    char Check[20];
    // The library is asked directly, to show that the refusal above comes from the size rule and
    // not from a malformed block.
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(Even.data()), Check, 20, 20), 20)
        << "the even block is valid LZ4";
    const TChunkResult Result = DecodeChunk(Smaller.data(), 20, 21, ChunkPlainBlock, Buffer);
    ASSERT_TRUE(Result.Success);
    // The match runs over its own output: 5 bytes from 4 back give "abcd" and then the "a" that
    // the match itself has just written.
    EXPECT_EQ(Contents(Buffer, 21), TBytes({'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'e', 'f',
                                            'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}));
    // Noise decodes correctly but grew in packing.
    const TBytes Plain = fixture::Incompressible(5000, 18);
    const TBytes Grown = Exact(fixture::PlainBlock(Plain, 12));
    ASSERT_GT(Grown.size(), Plain.size());
    EXPECT_FALSE(DecodeChunk(Grown.data(), static_cast<int32_t>(Grown.size()), 5000, ChunkPlainBlock, Buffer).Success);
}

TEST(DecodeChunk, PlainBlockMustDecodeToExactlyTheRecordsSize) {
    const TBytes Plain = fixture::Compressible(10000, 19);
    const TBytes Block = Exact(fixture::PlainBlock(Plain, 12));
    const auto Packed = static_cast<int32_t>(Block.size());
    // With 9999 the block makes more than the record says, with 10001 and 20000 less. A decode
    // that merely fits is not enough; the count must agree.
    for (int32_t Unpacked : {9999, 10001, 20000}) {
        SCOPED_TRACE(Unpacked);
        TMemoryStream Fresh;
        EXPECT_FALSE(DecodeChunk(Block.data(), Packed, Unpacked, ChunkPlainBlock, Fresh).Success);
        TMemoryStream Large;
        // Here the buffer already has room for every size tried, so the failure must come from the
        // record's size and not from the buffer's end.
        Large.SetSize(50000);
        EXPECT_FALSE(DecodeChunk(Block.data(), Packed, Unpacked, ChunkPlainBlock, Large).Success);
    }
}

TEST(DecodeChunk, RejectsTruncatedPlainBlocks) {
    const TBytes Plain = fixture::Compressible(10000, 20);
    const TBytes Block = fixture::PlainBlock(Plain, 12);
    // The cuts leave a lone token, a few bytes, half the block, and all of it but one byte; the
    // record goes on saying 10,000 plain bytes.
    for (size_t Cut : {size_t{1}, size_t{5}, Block.size() / 2, Block.size() - 1}) {
        SCOPED_TRACE(Cut);
        const TBytes Truncated = Exact(TBytes(Block.begin(), Block.begin() + static_cast<ptrdiff_t>(Cut)));
        TMemoryStream Buffer;
        EXPECT_FALSE(DecodeChunk(Truncated.data(), static_cast<int32_t>(Cut), 10000, ChunkPlainBlock, Buffer).Success);
    }
}

TEST(DecodeChunk, HostileRecordSizesFailWithoutGrowing) {
    // A malformed block makes the library answer -1; a record that says -1
    // plain bytes must not take that for a match.
    const TBytes Junk = Exact(TBytes(64, 0xFF));
    // The pairs {-5, -1}, {-1, 100} and {0, 100} all have a packed size below the plain one, so
    // the rule that a block must be smaller than its plain bytes does not stop them; the signs and
    // the zero need their own check.
    const struct {
        int32_t Packed;
        int32_t Unpacked;
    } Records[] = {{-5, -1}, {-1, -1}, {0, 0}, {10, -1}, {64, INT32_MIN}, {-1, 100}, {0, 100}, {64, 64}};
    for (const auto& Record : Records) {
        SCOPED_TRACE(std::to_string(Record.Packed) + " " + std::to_string(Record.Unpacked));
        TMemoryStream Buffer;
        EXPECT_FALSE(DecodeChunk(Junk.data(), Record.Packed, Record.Unpacked, ChunkPlainBlock, Buffer).Success);
        EXPECT_EQ(Buffer.Length(), 0);
    }
}

TEST(DecodeChunk, SubBlockChunkReportsItsOwnPlainTotal) {
    const TBytes Plain = fixture::Compressible(0x30000 + 1234, 21);
    const TBytes Chunk = Exact(fixture::SubBlockChunk(Plain));
    const auto M = static_cast<int32_t>(Chunk.size());
    // The recorded size plays no part for sub-blocks, not even when it is negative: the total
    // comes from the headers, 196,608 + 1234 = 197,842. Success therefore does not say that the
    // record agrees; for that, UnpackedSize has to be compared.
    for (int32_t Recorded : {1, 0x30000, 0x30000 + 1234, 0x100000, -7}) {
        SCOPED_TRACE(Recorded);
        TMemoryStream Buffer;
        const TChunkResult Result = DecodeChunk(Chunk.data(), M, Recorded, ChunkSubBlocks, Buffer);
        ASSERT_TRUE(Result.Success);
        EXPECT_EQ(Result.PackedSize, M);
        EXPECT_EQ(Result.UnpackedSize, 0x30000 + 1234);
        EXPECT_EQ(Contents(Buffer, Result.UnpackedSize), Plain);
    }
}

// ---- CompressPlainBlock ----

TEST(CompressPlainBlock, IsLz4HcAtLevel12) {
    const TBytes Plain = fixture::Compressible(200000, 22);
    const TBytes Level12 = fixture::PlainBlock(Plain, 12);
    TMemoryStream Buffer;
    const int32_t Packed = CompressPlainBlock(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
    EXPECT_EQ(Contents(Buffer, Packed), Level12);
}

TEST(CompressPlainBlock, SameBytesWhateverTheBufferHeldBefore) {
    const struct {
        const char* Name;
        TBytes Plain;
    } Rows[] = {
        {"text", fixture::Compressible(100000, 23)},
        {"noise", fixture::Incompressible(100000, 24)},
        {"one byte", TBytes{42}},
        {"no bytes", TBytes{}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const auto N = static_cast<int32_t>(Row.Plain.size());
        TMemoryStream Fresh;
        const int32_t FromFresh = CompressPlainBlock(Row.Plain.data(), N, Fresh);
        TMemoryStream Used;
        const TBytes Big = fixture::Incompressible(1 << 20, 25);
        CompressPlainBlock(Big.data(), static_cast<int32_t>(Big.size()), Used);
        const int32_t FromUsed = CompressPlainBlock(Row.Plain.data(), N, Used);
        // Even the row without bytes gives a block, since LZ4 writes a lone token for empty input.
        // A result of 0 is thus free to mean failure.
        ASSERT_GT(FromFresh, 0);
        EXPECT_EQ(Contents(Fresh, FromFresh), Contents(Used, FromUsed));
        EXPECT_EQ(Contents(Fresh, FromFresh), fixture::PlainBlock(Row.Plain, 12));
    }
}

TEST(CompressPlainBlock, NegativeSizeGivesNothing) {
    TMemoryStream Buffer;
    // 0 cannot be mistaken for a packed size, because a valid block has at least one byte; the
    // buffer is not grown either.
    EXPECT_EQ(CompressPlainBlock(reinterpret_cast<const uint8_t*>("x"), -1, Buffer), 0);
    EXPECT_EQ(Buffer.Length(), 0);
}

TEST(CompressPlainBlock, RoundTripsThroughDecodeChunk) {
    // 70,000 bytes reach past LZ4's 65,535-byte window. They must also be compressible, as
    // DecodeChunk refuses a plain block that is not smaller than its plain bytes.
    const TBytes Plain = fixture::Compressible(70000, 26);
    TMemoryStream Packed;
    const int32_t Size = CompressPlainBlock(Plain.data(), 70000, Packed);
    const TBytes Block = Exact(Contents(Packed, Size));
    TMemoryStream Buffer;
    const TChunkResult Result = DecodeChunk(Block.data(), Size, 70000, ChunkPlainBlock, Buffer);
    ASSERT_TRUE(Result.Success);
    EXPECT_EQ(Contents(Buffer, 70000), Plain);
}

// ---- CompressSubBlocks against the input's chunk ----

struct TExpectedCase {
    const char* Name;
    // Takes the genuine chunk by value and returns what is passed as the input to compare with;
    // the plain bytes compressed stay the same in every case.
    std::function<TBytes(TBytes Genuine)> Alter;
    bool Success;
    int32_t SubBlocksMatched;  // plain bytes compared and found equal, in sub-blocks
};

// The sub-block whose packed bytes begin at header Index, flipped in its
// first packed byte (Field 0) or in its plain length (Field 1).
TBytes Flipped(TBytes Chunk, int Index, int Field) {
    // Walks the chain of headers: each length includes its header, so adding it leads to the next
    // one. Index must be below the number of sub-blocks, or the walk reads past the chunk.
    size_t At = 0;
    for (int I = 0; I < Index; ++I) At += static_cast<size_t>(LoadLittle32(Chunk.data() + At));
    // At + 8 is the block's first token, At + 4 the low byte of its plain length, so 0x30000
    // becomes 0x30001. The length word is left alone, and the sub-blocks after it are still found
    // where they were.
    Chunk[Field == 0 ? At + 8 : At + 4] ^= 0x01;
    return Chunk;
}

// The recompression is compared sub-block by sub-block with the chunk it
// must rebuild and given up at the first sub-block that differs; how far it
// went shows in the plain bytes it reports.
TEST(CompressSubBlocks, ComparedWithTheInputStopsAtTheFirstSubBlockThatDiffers) {
    // Three full sub-blocks and one of 500 plain bytes, four in all, so that a difference can sit
    // at the start, in the middle or in the short last block.
    const TBytes Plain = fixture::Compressible(3 * 0x30000 + 500, 27);
    const TBytes Genuine = fixture::SubBlockChunk(Plain);
    const std::vector<TExpectedCase> Cases = {
        {"TheSameChunk", [](TBytes G) { return G; }, true, 4},
        {"FirstSubBlockDiffers", [](TBytes G) { return Flipped(G, 0, 0); }, false, 0},
        {"ThirdSubBlockDiffers", [](TBytes G) { return Flipped(G, 2, 0); }, false, 2},
        {"APlainLengthDiffers", [](TBytes G) { return Flipped(G, 1, 1); }, false, 1},
        {"InputEndsInsideTheLastSubBlock", [](TBytes G) { return TBytes(G.begin(), G.end() - 1); }, false, 3},
        // Equal as far as the recompression goes: the caller's length check
        // rejects the longer chunk.
        {"InputRunsOnPastTheChunk",
         [](TBytes G) {
             G.push_back(0);
             return G;
         },
         true, 4},
    };
    for (const TExpectedCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // An exact block makes a comparison that runs past the input's end visible, above all
        // where the input lacks the last byte of its last sub-block.
        const TBytes Expected = Exact(Case.Alter(Genuine));
        TMemoryStream Buffer;
        const TChunkResult Result = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer,
                                                      Expected.data(), static_cast<int64_t>(Expected.size()));
        EXPECT_EQ(Result.Success, Case.Success);
        // Only the last sub-block is short, so the product is capped: four matched give 590,324
        // plain bytes and not 786,432, while two matched give 393,216.
        EXPECT_EQ(Result.UnpackedSize,
                  std::min<int32_t>(Case.SubBlocksMatched * 0x30000, static_cast<int32_t>(Plain.size())));
        // After a mismatch only the count of matched plain bytes is checked; the packed size and
        // the buffer's contents are compared only when the run went through to the end.
        if (Case.Success) {
            EXPECT_EQ(Result.PackedSize, static_cast<int32_t>(Genuine.size()));
            EXPECT_EQ(Contents(Buffer, Result.PackedSize), Genuine);
        }
    }
}

}  // namespace
}  // namespace zeridez
