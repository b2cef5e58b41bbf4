/*
 * Bridges the encoder tests and the file-shaped codec by running Encode and Decode over memory
 * streams that are loaded and rewound first. A test can judge the resulting container in two ways:
 * ReadContainer parses it into blocks, while OneStepContainer builds the expected bytes from the
 * chunks that KeptChunk locates. WriteVerdicts prepares the database side and has to run before
 * the encode that should use its store. The sub-block helpers build and index chunks made of
 * length-prefixed LZ4 blocks.
 */
#include "EncoderHarness.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <stdexcept>

#include <filesystem>
#include <fstream>

#include "codec/KeepRule.h"
#include "codec/LibraryIdentity.h"
#include "container/BlockReader.h"
#include "database/VerdictStore.h"
#include "decoder/Decoder.h"
#include "encoder/Encoder.h"
#include "support/ContainerReader.h"

namespace zeridez::testing_encoder {

TBytes StreamBytes(TMemoryStream& Stream) { return TBytes(Stream.Memory(), Stream.Memory() + Stream.Length()); }

// Rewinds after writing, because the codec would otherwise start reading at the end of the bytes
// just written. The size passes through an int32_t, so Bytes must stay below 2 GiB.
void LoadStream(TMemoryStream& Stream, const TBytes& Bytes) {
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
}

size_t WriteVerdicts(const std::string& DatabaseDirectory, const fixture::TStreamList& Streams) {
    std::vector<TVerdict> Entries;
    TMemoryStream Plain;
    TMemoryStream Again;
    for (const fixture::TStreamBuilder& Stream : Streams) {
        for (const TChunkRecord& Record : Stream.Records()) {
            const uint8_t* Packed = Stream.Bytes().data() + Record.StartOffset;
            const int64_t Available = static_cast<int64_t>(Stream.Bytes().size()) - Record.StartOffset;
            // The fixtures' databases are `.zlm` files, whose types are level 12's.
            const std::optional<TSetting> Setting = RecordSetting(Record.ChunkType, ETypeTable::Level12);
            const TTakenChunk Taken =
                TakeChunk(Packed, Available, Record.PackedSize, Record.UnpackedSize, Setting, {}, Plain);
            // The order matters: TakeChunk fills Plain, which Rebuilds then compresses again, and
            // the short circuit leaves Setting unread unless the chunk is a candidate.
            if (Taken.Verdict != TTakeVerdict::Candidate ||
                !Rebuilds(*Setting, {}, Plain.Memory(), Taken.UnpackedSize, Packed, Taken.PackedSize, Again))
                continue;
            // Hash and sizes come from what TakeChunk measured, not from the record, whose sizes
            // may be mere hints.
            Entries.push_back({Sha256(Packed, static_cast<size_t>(Taken.PackedSize)),
                               static_cast<uint8_t>(Record.ChunkType), Taken.PackedSize, Taken.UnpackedSize,
                               VerdictKept});
        }
    }
    const std::optional<TSha256> Identity = ComputeLibraryIdentity();
    EXPECT_TRUE(Identity.has_value());
    // EXPECT_TRUE records the failure but does not leave the function, so this return keeps the
    // empty optional from being dereferenced below.
    if (!Identity) return 0;
    const TVerdictStore Store(std::move(Entries));
    const std::vector<uint8_t> Bytes = EncodeVerdictFile(*Identity, Store);
    // An ofstream creates no directories, so the store's directory must exist before the file is
    // opened.
    std::filesystem::create_directories(std::filesystem::path(DatabaseDirectory) / VerdictDirectoryName);
    std::ofstream(VerdictStorePath(DatabaseDirectory, *Identity), std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return Store.Size();
}

TBytes EncodeBytes(const TBytes& Input, const std::string& DatabaseDirectory, int32_t Processors) {
    TMemoryStream In;
    TMemoryStream Out;
    LoadStream(In, Input);
    Encode(In, Out, Processors, DatabaseDirectory);
    return StreamBytes(Out);
}

TBytes DecodeBytes(const TBytes& Container, int32_t Processors) {
    TMemoryStream In;
    TMemoryStream Out;
    LoadStream(In, Container);
    Decode(In, Out, Processors);
    return StreamBytes(Out);
}

TBytes EncodeChecked(const TBytes& Input, const std::string& DatabaseDirectory) {
    const TBytes Container = EncodeBytes(Input, DatabaseDirectory, 1);
    EXPECT_TRUE(EncodeBytes(Input, DatabaseDirectory, 4) == Container)
        << "the container depends on the number of processors";
    for (const int32_t Processors : {1, 4}) {
        const TBytes Back = DecodeBytes(Container, Processors);
        // Reports both lengths on a mismatch, which the plain comparison after it cannot show.
        EXPECT_EQ(Back.size(), Input.size()) << "decoded on " << Processors << " processors";
        EXPECT_TRUE(Back == Input) << "round trip differs, decoded on " << Processors << " processors";
    }
    return Container;
}

// A parse error becomes a non-fatal test failure, and the blocks completed before it are still
// returned.
std::vector<TBlockView> ReadContainer(const TBytes& Container) {
    std::vector<TBlockView> Blocks;
    try {
        fixture::TContainerReader Reader(Container);
        // A checked container's checks are skipped: the round trip checks them.
        bool Marked = false;
        bool Checked = false;
        for (;;) {
            const int32_t Count = Reader.ReadInt32();
            if (EndsContainer(Count)) {
                EXPECT_EQ(Count, EndMarker);
                // The end record follows the end marker, so AtEnd can hold only once it is
                // skipped.
                if (Checked) Reader.Skip(EndRecordSize);
                EXPECT_TRUE(Reader.AtEnd()) << "bytes after the end marker";
                return Blocks;
            }
            TBlockView Block;
            if (Count == RawBlock) {
                Block.Raw = true;
                Block.RawBytes = Reader.Bytes(Reader.ReadInt32());
            } else {
                const TStreamHead Head = ReadStreamHead(
                    Reader, Count, Blocks.empty(),
                    [&Block](TRowType Type, int32_t Size) {
                        Block.Rows.push_back({Type, Size});
                    },
                    TAnyType{}, false, Checked, Marked);
                // A marker has no data area, gaps or check, so the loop must continue before
                // trying to read them.
                if (Head.Marker) {
                    Block.Marker = true;
                    Marked = true;
                    Checked = Head.Version == CheckedVersion;
                    Blocks.push_back(std::move(Block));
                    continue;
                }
                Block.Total = Head.Total;
                Block.DataAt = Reader.At();
                Reader.Skip(Block.Total);
                // One gap precedes each row and one follows the last, hence Count + 1: a block of
                // one row has two gaps. Each gap is stored behind its own length.
                for (int32_t I = 0; I <= Count; ++I) Block.Gaps.push_back(Reader.Bytes(Reader.ReadInt32()));
            }
            if (Checked) Reader.Skip(RawCheckSize);
            Blocks.push_back(std::move(Block));
        }
    } catch (const std::exception& Error) {
        ADD_FAILURE() << "malformed container: " << Error.what();
    }
    return Blocks;
}

// Record offsets count from the stream's start. With StreamStart 100, StartOffset 512 and
// PackedSize 600, the chunk covers input bytes 612 up to, but not including, 1212.
TKept KeptChunk(const fixture::TStreamBuilder& Stream, int64_t StreamStart, size_t Record) {
    const TChunkRecord& Info = Stream.Records().at(Record);
    return {StreamStart + Info.StartOffset, StreamStart + Info.StartOffset + Info.PackedSize,
            static_cast<uint8_t>(Info.ChunkType), Stream.Plain(Record)};
}

// Kept must be sorted by Start without overlaps, since Written only moves forward. For 730 input
// bytes and one chunk at 100 to 700, the gaps are 100 and 30 bytes long.
TBytes OneStepContainer(const TBytes& Input, const std::vector<TKept>& Kept, bool Checked) {
    TContainerWriter Writer;
    if (Checked) Writer.Checked();
    if (Kept.empty()) {
        // Empty input gets no raw block at all, just the container's end.
        if (!Input.empty()) Writer.Raw(Input);
        return Writer.End().Bytes();
    }
    std::vector<fixture::TRow> Rows;
    std::vector<fixture::TGap> Gaps;
    int64_t Written = 0;
    for (const TKept& Chunk : Kept) {
        Gaps.push_back(Slice(Input, Written, Chunk.Start));
        Rows.push_back({Chunk.Type, Chunk.Plain});
        Written = Chunk.End;
    }
    // Added even when empty, because the format expects a gap after the last row.
    Gaps.push_back(Slice(Input, Written, static_cast<int64_t>(Input.size())));
    return Writer.Streams(Rows, Gaps).End().Bytes();
}

TBytes IndependentSubBlocks(const std::vector<std::pair<TBytes, int>>& Blocks) {
    TBytes Out;
    for (const auto& [Plain, Level] : Blocks) {
        const TBytes Packed = fixture::PlainBlock(Plain, Level);
        // The first header field counts the 8 header bytes too, so 100 packed bytes are stored as
        // 108; the second field holds the plain size.
        fixture::PutLittle32(Out, static_cast<int32_t>(Packed.size()) + 8);
        fixture::PutLittle32(Out, static_cast<int32_t>(Plain.size()));
        Out.insert(Out.end(), Packed.begin(), Packed.end());
    }
    return Out;
}

// Hops from header to header by the stored size, which includes the header. If sub-block 0 stores
// 108, sub-block 1 has its header at 108 and its packed bytes at 116. Index must name an existing
// sub-block.
std::pair<int32_t, int32_t> SubBlockAt(const TBytes& Chunk, int Index) {
    size_t At = 0;
    for (int I = 0; I < Index; ++I) At += static_cast<size_t>(fixture::LoadLittle32(Chunk.data() + At));
    return {static_cast<int32_t>(At + 8), fixture::LoadLittle32(Chunk.data() + At) - 8};
}

}  // namespace zeridez::testing_encoder
