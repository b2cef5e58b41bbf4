/*
 * Runs the encoder and decoder over byte vectors by way of memory streams, and gives tests two
 * ways to judge a container. One parses it into block views; the other builds the expected
 * container from the input and a list of kept chunks, for comparison byte for byte. The remaining
 * helpers build and locate length-prefixed LZ4 sub-blocks. Mismatches and malformed containers are
 * recorded as non-fatal test failures, so the calling test goes on and still gets a result.
 */
#include "EncoderHarness.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <stdexcept>

#include "container/BlockReader.h"
#include "decoder/Decoder.h"
#include "encoder/Encoder.h"
#include "support/ContainerReader.h"

namespace zeridez::testing_encoder {

TBytes StreamBytes(TMemoryStream& Stream) { return TBytes(Stream.Memory(), Stream.Memory() + Stream.Length()); }

// The size is passed as a 32-bit integer, so Bytes must stay below 2 GiB. The position is set to 0
// so that reading starts at the first byte.
void LoadStream(TMemoryStream& Stream, const TBytes& Bytes) {
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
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
    // The one-processor container is the reference: the four-processor one is compared with it,
    // and both decodes start from it.
    const TBytes Container = EncodeBytes(Input, DatabaseDirectory, 1);
    EXPECT_TRUE(EncodeBytes(Input, DatabaseDirectory, 4) == Container)
        << "the container depends on the number of processors";
    for (const int32_t Processors : {1, 4}) {
        const TBytes Back = DecodeBytes(Container, Processors);
        EXPECT_EQ(Back.size(), Input.size()) << "decoded on " << Processors << " processors";
        EXPECT_TRUE(Back == Input) << "round trip differs, decoded on " << Processors << " processors";
    }
    return Container;
}

// Blocks are read until a count that ends the container. If reading throws, the blocks completed
// before that point are still returned.
std::vector<TBlockView> ReadContainer(const TBytes& Container) {
    std::vector<TBlockView> Blocks;
    try {
        fixture::TContainerReader Reader(Container);
        for (;;) {
            const int32_t Count = Reader.ReadInt32();
            if (EndsContainer(Count)) {
                // EndsContainer decides when to stop, while this check demands the exact marker
                // value.
                EXPECT_EQ(Count, EndMarker);
                EXPECT_TRUE(Reader.AtEnd()) << "bytes after the end marker";
                return Blocks;
            }
            TBlockView Block;
            if (Count == RawBlock) {
                Block.Raw = true;
                Block.RawBytes = Reader.Bytes(Reader.ReadInt32());
            } else {
                // Blocks.empty() tells the head reader whether this is the first block. The
                // callback collects the rows as the head is parsed, before the data area is
                // reached.
                const TStreamHead Head =
                    ReadStreamHead(Reader, Count, Blocks.empty(), [&Block](uint8_t Type, int32_t Size) {
                        Block.Rows.push_back({Type, Size});
                    });
                if (Head.Marker) {
                    Block.Marker = true;
                    Blocks.push_back(std::move(Block));
                    continue;
                }
                Block.Total = Head.Total;
                Block.DataAt = Reader.At();
                Reader.Skip(Block.Total);
                // Gaps surround the rows, so there is one more gap than rows: two rows have a gap
                // before, between and after them. An empty gap still has its length field.
                for (int32_t I = 0; I <= Count; ++I) Block.Gaps.push_back(Reader.Bytes(Reader.ReadInt32()));
            }
            Blocks.push_back(std::move(Block));
        }
    } catch (const std::exception& Error) {
        ADD_FAILURE() << "malformed container: " << Error.what();
    }
    return Blocks;
}

TKept KeptChunk(const fixture::TStreamBuilder& Stream, int64_t StreamStart, size_t Record) {
    const TChunkRecord& Info = Stream.Records().at(Record);
    return {StreamStart + Info.StartOffset, StreamStart + Info.StartOffset + Info.PackedSize, Info.ChunkType,
            Stream.Plain(Record)};
}

// Kept must be in input order without overlaps, since each gap runs from the previous chunk's end
// to the next one's start. For a 1,000-byte input with one chunk at 100 to 700, the gaps are bytes
// 0 to 100 and 700 to 1,000. An empty input yields just the end marker.
TBytes OneStepContainer(const TBytes& Input, const std::vector<TKept>& Kept) {
    TContainerWriter Writer;
    if (Kept.empty()) {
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
    Gaps.push_back(Slice(Input, Written, static_cast<int64_t>(Input.size())));
    return Writer.Streams(Rows, Gaps).End().Bytes();
}

TBytes IndependentSubBlocks(const std::vector<std::pair<TBytes, int>>& Blocks) {
    TBytes Out;
    for (const auto& [Plain, Level] : Blocks) {
        const TBytes Packed = fixture::PlainBlock(Plain, Level);
        // The stored length counts the 8-byte header too, so 600 packed bytes are written as 608.
        fixture::PutLittle32(Out, static_cast<int32_t>(Packed.size()) + 8);
        fixture::PutLittle32(Out, static_cast<int32_t>(Plain.size()));
        Out.insert(Out.end(), Packed.begin(), Packed.end());
    }
    return Out;
}

// Adding a stored length leads straight to the next header, as it includes the header itself. If
// sub-block 0 stores 608, sub-block 1 has its header at 608 and its packed bytes at 616. Index
// must name a sub-block that exists, because the walk does not check the chunk's end.
std::pair<int32_t, int32_t> SubBlockAt(const TBytes& Chunk, int Index) {
    size_t At = 0;
    for (int I = 0; I < Index; ++I) At += static_cast<size_t>(fixture::LoadLittle32(Chunk.data() + At));
    return {static_cast<int32_t>(At + 8), fixture::LoadLittle32(Chunk.data() + At) - 8};
}

}  // namespace zeridez::testing_encoder
