// The soak's input, made on the fly and the same on every run, and the stream
// database that matches it.  The input is cut into one segment per database
// stream; each segment holds its stream (a plain block and a sub-block chunk
// at level 12, between raw bytes), the same stream once more (met a second
// time, so it stays raw), and filler up to the segment's end: text-like
// bytes, random bytes and zeros taken from one pool in pieces of varying
// size.  So the encoder finds a stream all through the run, and passes the
// rest through.
//
//   bench_soak_input database DIRECTORY STREAMS   writes STREAMS files, 0000.zlm ...
//   bench_soak_input input MIB STREAMS            writes MIB MiB to standard output
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "database/DatabaseFile.h"
#include "support/Random.h"
#include "LoadBeside.h"

using namespace zeridez;

namespace {

using TBytes = std::vector<uint8_t>;

using fixture::TRandom;

// Words from a small vocabulary with spaces and line breaks: LZ4 packs it
// to about half, as it would source text.
void AppendText(TBytes& Out, size_t Size, TRandom& Random) {
    static const char* const Words[] = {"stream", "block", "chunk", "the",    "of",        "data",    "level", "twelve",
                                        "packed", "plain", "sub",   "record", "signature", "archive", "entry"};
    while (Out.size() < Size) {
        const std::string Word = Words[Random.Next() % std::size(Words)];
        Out.insert(Out.end(), Word.begin(), Word.end());
        Out.push_back(Random.Next() % 9 == 0 ? '\n' : ' ');
    }
    Out.resize(Size);
}

void AppendRandom(TBytes& Out, size_t Size, TRandom& Random) {
    for (size_t I = 0; I < Size; ++I) Out.push_back(static_cast<uint8_t>(Random.Next() >> 24));
}

struct TSoakStream {
    TBytes Bytes;
    std::vector<TChunkRecord> Records;
};

TSoakStream MakeStream(int Index, TMemoryStream& Buffer) {
    TRandom Random(0x9E3779B97F4A7C15ull * static_cast<uint64_t>(Index + 1));
    TSoakStream Stream;
    AppendRandom(Stream.Bytes, SignatureSize, Random);
    TBytes Plain;
    AppendText(Plain, 700000 + Random.Next() % 300000, Random);
    const int32_t Packed = CompressPlainBlock(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
    Stream.Records.push_back(
        {static_cast<int32_t>(Stream.Bytes.size()), static_cast<int32_t>(Plain.size()), Packed, ChunkPlainBlock});
    Stream.Bytes.insert(Stream.Bytes.end(), Buffer.Memory(), Buffer.Memory() + Packed);
    AppendRandom(Stream.Bytes, 100, Random);
    Plain.clear();
    AppendText(Plain, 400000 + Random.Next() % 200000, Random);
    const TChunkResult Run = CompressSubBlocks(Plain.data(), static_cast<int32_t>(Plain.size()), Buffer);
    Stream.Records.push_back({static_cast<int32_t>(Stream.Bytes.size()), static_cast<int32_t>(Plain.size()),
                              Run.PackedSize, ChunkSubBlocks});
    Stream.Bytes.insert(Stream.Bytes.end(), Buffer.Memory(), Buffer.Memory() + Run.PackedSize);
    return Stream;
}

bool Write(const uint8_t* Bytes, size_t Size) { return std::fwrite(Bytes, 1, Size, stdout) == Size; }

int Fail(const char* What) {
    std::fprintf(stderr, "bench_soak_input: %s\n", What);
    return 1;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount != 4) {
        std::fprintf(stderr, "usage: bench_soak_input database DIRECTORY STREAMS | input MIB STREAMS\n");
        return 2;
    }
    if (!LoadLz4Beside("bench_soak_input")) return 1;
    const std::string Mode = Arguments[1];
    const int Streams = std::atoi(Arguments[3]);
    if (Streams < 1) return Fail("STREAMS must be at least 1");
    TMemoryStream Buffer;

    if (Mode == "database") {
        for (int I = 0; I < Streams; ++I) {
            const TSoakStream Stream = MakeStream(I, Buffer);
            const TBytes File = EncodeDatabaseFile(Stream.Bytes.data(), Stream.Records);
            char Name[32];
            std::snprintf(Name, sizeof Name, "/%04d.zlm", I);
            FILE* Out = std::fopen((std::string(Arguments[2]) + Name).c_str(), "wb");
            if (!Out || std::fwrite(File.data(), 1, File.size(), Out) != File.size() || std::fclose(Out) != 0)
                return Fail("cannot write a database file");
        }
        return 0;
    }
    if (Mode != "input") return Fail("the mode is database or input");

    const uint64_t Total = std::strtoull(Arguments[2], nullptr, 10) << 20;
    const uint64_t Segment = Total / static_cast<uint64_t>(Streams);
    TRandom Random(12345);
    // The pool of filler: 4 MiB each of text, random bytes and zeros.
    TBytes Pool;
    AppendText(Pool, 4 << 20, Random);
    AppendRandom(Pool, 4 << 20, Random);
    Pool.resize(Pool.size() + (4 << 20), 0);
    uint64_t Written = 0;
    for (int I = 0; I < Streams; ++I) {
        const uint64_t End = I + 1 == Streams ? Total : Written + Segment;
        const TSoakStream Stream = MakeStream(I, Buffer);
        for (int Copy = 0; Copy < 2 && Written + Stream.Bytes.size() <= End; ++Copy) {
            if (!Write(Stream.Bytes.data(), Stream.Bytes.size())) return Fail("cannot write the input");
            Written += Stream.Bytes.size();
        }
        while (Written < End) {
            const uint64_t Piece = std::min<uint64_t>(End - Written, 4096 + Random.Next() % (1 << 20));
            const uint64_t From = Random.Next() % (Pool.size() - Piece);
            if (!Write(Pool.data() + From, Piece)) return Fail("cannot write the input");
            Written += Piece;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the input");
}
