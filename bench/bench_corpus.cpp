// Packs files into sample input with LZ4 streams inside, plus the database
// that describes them: the demo's and the benchmarks' data.
//
//   bench_corpus OUTPUT DATABASE_DIR [--piece BYTES] FILE...
//
// Each file becomes one stream: a 512-byte header of its own (the signature),
// then the file cut into pieces, each a chunk (pieces alternate between sub-
// block chunks and plain blocks, both at level 12), with a few raw bytes after
// every chunk, the way container formats frame their blocks.  A piece that a
// plain block cannot shrink stays raw, as a real writer would store it.  Raw
// bytes that belong to no stream stand between the streams.  DATABASE_DIR gets
// one NNNNNN.zlm file per stream.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "database/Database.h"
#include "common/Process.h"
#include "support/Random.h"
#include "LoadBeside.h"

using namespace zeridez;

namespace {

std::string Filler(size_t Length, uint32_t Seed) { return fixture::TRandom(Seed).Bytes(Length); }

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 4) {
        std::cerr << "usage: bench_corpus OUTPUT DATABASE_DIR [--piece BYTES] FILE...\n";
        return 2;
    }
    if (!LoadLz4Beside("bench_corpus")) return 1;
    const std::string OutputPath = Arguments[1];
    const std::string DatabaseDir = Arguments[2];
    int First = 3;
    size_t Piece = 4 << 20;
    if (std::string(Arguments[3]) == "--piece" && ArgumentCount > 5) {
        Piece = std::stoul(Arguments[4]);
        First = 5;
    }
    std::ofstream Output(OutputPath, std::ios::binary);
    TMemoryStream Buffer;
    int64_t Written = 0, Chunks = 0, Plain = 0;
    for (int I = First; I < ArgumentCount; ++I) {
        std::ifstream File(Arguments[I], std::ios::binary);
        const std::string Content((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        if (Content.empty()) continue;
        const int Index = I - First;
        std::string Stream = "ZERIDEZ-SAMPLE-STREAM " + std::to_string(Index) + " " + Arguments[I] + "\n";
        Stream += Filler(SignatureSize - Stream.size() % SignatureSize, static_cast<uint32_t>(Index) + 1);
        std::vector<TChunkRecord> Records;
        for (size_t At = 0, Count = 0; At < Content.size(); At += Piece, ++Count) {
            const auto* Source = reinterpret_cast<const uint8_t*>(Content.data() + At);
            const auto Length = static_cast<int32_t>(std::min(Piece, Content.size() - At));
            const uint8_t Type = Count % 2 == 0 ? ChunkSubBlocks : ChunkPlainBlock;
            const int32_t Packed = Type == ChunkSubBlocks ? CompressSubBlocks(Source, Length, Buffer).PackedSize
                                                          : CompressPlainBlock(Source, Length, Buffer);
            if (Packed <= 0 || (Type == ChunkPlainBlock && Packed >= Length)) {
                Stream.append(Content, At, static_cast<size_t>(Length));
                continue;
            }
            Records.push_back({static_cast<int32_t>(Stream.size()), Length, Packed, Type});
            Stream.append(reinterpret_cast<const char*>(Buffer.Memory()), static_cast<size_t>(Packed));
            Stream += Filler(100, static_cast<uint32_t>(Count));
            ++Chunks;
            Plain += Length;
        }
        char Name[32];
        std::snprintf(Name, sizeof Name, "/%06d.zlm", Index);
        const std::vector<uint8_t> DatabaseFile =
            EncodeDatabaseFile(reinterpret_cast<const uint8_t*>(Stream.data()), Records);
        std::ofstream(DatabaseDir + Name, std::ios::binary)
            .write(reinterpret_cast<const char*>(DatabaseFile.data()),
                   static_cast<std::streamsize>(DatabaseFile.size()));
        const std::string Between =
            Filler(256 + 61 * static_cast<size_t>(Index % 16), 0xABCDu + static_cast<uint32_t>(Index));
        Output << Between << Stream;
        Written += static_cast<int64_t>(Between.size() + Stream.size());
    }
    ReleaseLz4();
    std::cout << "input_bytes=" << Written << " chunks=" << Chunks << " plain_bytes=" << Plain << "\n";
    return 0;
}
