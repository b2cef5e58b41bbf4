#include "EncoderHarness.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <stdexcept>

#include "decoder/Decoder.h"
#include "encoder/Encoder.h"

namespace zeridez::testing_encoder {

namespace {

class TReader {
public:
    explicit TReader(const TBytes& Bytes) : FBytes(Bytes) {}
    bool AtEnd() const { return FAt == FBytes.size(); }
    const uint8_t* Take(size_t Count) {
        if (FBytes.size() - FAt < Count) throw std::runtime_error("container ends early");
        const uint8_t* At = FBytes.data() + FAt;
        FAt += Count;
        return At;
    }
    int32_t Int32() { return fixture::LoadLittle32(Take(4)); }
    int64_t Int64() { return fixture::LoadLittle64(Take(8)); }
    TBytes Bytes(int64_t Count) {
        const uint8_t* At = Skip(Count);
        return TBytes(At, At + Count);
    }
    const uint8_t* Skip(int64_t Count) {
        if (Count < 0) throw std::runtime_error("negative length");
        return Take(static_cast<size_t>(Count));
    }
    size_t At() const { return FAt; }

private:
    const TBytes& FBytes;
    size_t FAt = 0;
};

}  // namespace

TBytes StreamBytes(TMemoryStream& Stream) { return TBytes(Stream.Memory(), Stream.Memory() + Stream.Length()); }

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

std::vector<TBlockView> ReadContainer(const TBytes& Container) {
    std::vector<TBlockView> Blocks;
    try {
        TReader Reader(Container);
        for (;;) {
            const int32_t Count = Reader.Int32();
            if (Count < 0) {
                EXPECT_EQ(Count, -1);
                EXPECT_TRUE(Reader.AtEnd()) << "bytes after the end marker";
                return Blocks;
            }
            TBlockView Block;
            if (Count == 0) {
                Block.Raw = true;
                Block.RawBytes = Reader.Bytes(Reader.Int32());
            } else {
                int64_t Sum = 0;
                for (int32_t I = 0; I < Count; ++I) {
                    const uint8_t Type = *Reader.Take(1);
                    const int32_t Size = Reader.Int32();
                    Block.Rows.push_back({Type, Size});
                    Sum += Size;
                }
                Block.Total = Reader.Int64();
                EXPECT_EQ(Block.Total, Sum) << "block total is not the sum of the sizes";
                Block.DataAt = Reader.At();
                Reader.Skip(Block.Total);
                for (int32_t I = 0; I <= Count; ++I) Block.Gaps.push_back(Reader.Bytes(Reader.Int32()));
            }
            Blocks.push_back(std::move(Block));
        }
    } catch (const std::exception& Error) {
        ADD_FAILURE() << "malformed container: " << Error.what();
    }
    return Blocks;
}

TKept KeptChunk(const fixture::TStreamBuilder& Stream, int64_t StreamStart, size_t Record) {
    const TStreamInfo& Info = Stream.Records().at(Record);
    return {StreamStart + Info.StartOffset, StreamStart + Info.StartOffset + Info.PackedSize, Info.ChunkType,
            Stream.Plain(Record)};
}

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
        Rows.emplace_back(Chunk.Type, Chunk.Plain);
        Written = Chunk.End;
    }
    Gaps.push_back(Slice(Input, Written, static_cast<int64_t>(Input.size())));
    return Writer.Streams(Rows, Gaps).End().Bytes();
}

TBytes IndependentSubBlocks(const std::vector<std::pair<TBytes, int>>& Blocks) {
    TBytes Out;
    for (const auto& [Plain, Level] : Blocks) {
        const TBytes Packed = fixture::PlainBlock(Plain, Level);
        fixture::PutLittle32(Out, static_cast<int32_t>(Packed.size()) + 8);
        fixture::PutLittle32(Out, static_cast<int32_t>(Plain.size()));
        Out.insert(Out.end(), Packed.begin(), Packed.end());
    }
    return Out;
}

std::pair<int32_t, int32_t> SubBlockAt(const TBytes& Chunk, int Index) {
    size_t At = 0;
    for (int I = 0; I < Index; ++I) At += static_cast<size_t>(fixture::LoadLittle32(Chunk.data() + At));
    return {static_cast<int32_t>(At + 8), fixture::LoadLittle32(Chunk.data() + At) - 8};
}

}  // namespace zeridez::testing_encoder
