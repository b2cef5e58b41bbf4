// Writes the seed corpora of the fuzz targets: small inputs with the fixed
// database's streams in them, their containers (also behind the extension
// marker), chunks of both types, and database directories whose files hold
// the chunks they describe.
//
//   fuzz_make_seeds DIRECTORY   (creates DIRECTORY/{decode,chunk,roundtrip,dbload})
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzCommon.h"
#include "buffers/MemoryStream.h"
#include "container/Container.h"
#include "support/Fixture.h"

using namespace zeridez;
using fixture::TBytes;

namespace {

void Seed(const std::string& Directory, int Index, const TBytes& Bytes) {
    fixture::WriteFile(Directory + "/seed" + std::to_string(Index), Bytes);
}

// A database file that is also its own stream: the signature (behind a
// `.zlx` file's header), one record, then the chunk that record points at
// (which the loader reads as records too).  Loaded and encoded, its one chunk is found in its own bytes.
TBytes SelfDescribingFile(uint32_t Seed, bool SubBlocks, bool Zlx = false) {
    fixture::TStreamBuilder Stream(Seed);
    Stream.AddRaw(TBytes(ChunkRecordSize, 0));
    const TBytes Plain = fixture::Compressible(SubBlocks ? 5000 : 3000, Seed + 1);
    if (SubBlocks)
        Stream.AddSubBlockChunk(Plain);
    else
        Stream.AddPlainChunk(Plain);
    TBytes File = Zlx ? EncodeZlxFile(0, Stream.Signature().data(), Stream.Records()) : Stream.DatabaseFile();
    File.insert(File.end(), Stream.Bytes().begin() + SignatureSize + ChunkRecordSize, Stream.Bytes().end());
    return File;
}

// Files joined as fuzz_dbload reads them: each a name byte and its bytes.
TBytes DatabaseSeed(const std::vector<std::pair<uint8_t, TBytes>>& Files) {
    TBytes Seed;
    for (const auto& [Name, Bytes] : Files) {
        if (!Seed.empty()) Seed.insert(Seed.end(), {'\n', 'Z', 'F', '\n'});
        Seed.push_back(Name);
        Seed.insert(Seed.end(), Bytes.begin(), Bytes.end());
    }
    return Seed;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIRECTORY\n");
        return 2;
    }
    fuzz::BindLz4Once();
    const std::string Root = Arguments[1];
    for (const char* Name : {"decode", "chunk", "roundtrip", "dbload"})
        std::filesystem::create_directories(Root + "/" + Name);
    const auto& Streams = fuzz::DatabaseStreams();
    std::vector<TBytes> Inputs = {{}, fixture::Compressible(100, 9)};
    for (size_t I = 0; I < Streams.size(); ++I) {
        fixture::TInputBuilder Input;
        Input.AddRaw(fixture::Compressible(50 + I, 10)).AddStream(Streams[I]).AddRaw(fixture::Repeated(7, 'q'));
        Inputs.push_back(Input.Bytes());
    }
    fixture::TInputBuilder All;
    for (const auto& Stream : Streams) All.AddStream(Stream).AddRaw(fixture::Incompressible(9, 11));
    Inputs.push_back(All.Bytes());
    TMemoryStream MarkerStream;
    WriteExtensionMarker(MarkerStream);
    const TBytes Marker(MarkerStream.Memory(), MarkerStream.Memory() + MarkerStream.Length());
    const auto Count = static_cast<int>(Inputs.size());
    for (int I = 0; I < Count; ++I) {
        Seed(Root + "/roundtrip", I, Inputs[static_cast<size_t>(I)]);
        const fuzz::TOutcome Container = fuzz::RunEncode(Inputs[static_cast<size_t>(I)], 1, fuzz::DatabaseDirectory());
        Seed(Root + "/decode", I, Container.Output);
        Seed(Root + "/decode", Count + I, fixture::Concat({Marker, Container.Output}));
    }
    int Index = 0;
    for (const auto& Stream : Streams) {
        for (size_t R = 0; R < Stream.Records().size(); ++R) {
            const auto& Record = Stream.Records()[R];
            TBytes Chunk = {Record.ChunkType};
            fixture::PutLittle32(Chunk, Record.UnpackedSize);
            Chunk.insert(Chunk.end(), Stream.Bytes().begin() + Record.StartOffset,
                         Stream.Bytes().begin() + Record.StartOffset + Record.PackedSize);
            Seed(Root + "/chunk", Index++, Chunk);
        }
    }
    // Name bytes 0-3 are `.zlm` files (top level, a subdirectory, a longer
    // name, below a marked directory), 4-7 files to pass over, 8 a `.zlx` file.
    const TBytes Plain = SelfDescribingFile(61, false), Run = SelfDescribingFile(62, true);
    const std::vector<TBytes> DatabaseSeeds = {
        DatabaseSeed({{0, Plain}}),
        DatabaseSeed({{1, Run}, {4, Plain}}),
        DatabaseSeed({{2, Plain}, {3, Run}, {5, Streams[0].DatabaseFile()}, {6, Streams[1].Bytes()}}),
        DatabaseSeed({{0, Streams[2].DatabaseFile()}, {7, Streams[2].Bytes()}, {1, Plain}}),
        DatabaseSeed({{0, fixture::Compressible(511, 12)}}),
        DatabaseSeed({{8, SelfDescribingFile(63, false, true)}, {0, Run}}),
    };
    for (size_t I = 0; I < DatabaseSeeds.size(); ++I) Seed(Root + "/dbload", static_cast<int>(I), DatabaseSeeds[I]);
    return 0;
}
