// Writes the seed corpora of the fuzz targets: small inputs with the fixed
// database's streams in them, their containers (also behind the extension
// marker), and chunks of both types.
//
//   fuzz_make_seeds DIRECTORY   (creates DIRECTORY/{decode,chunk,roundtrip})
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

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIRECTORY\n");
        return 2;
    }
    fuzz::BindLz4Once();
    const std::string Root = Arguments[1];
    for (const char* Name : {"decode", "chunk", "roundtrip"}) std::filesystem::create_directories(Root + "/" + Name);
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
    return 0;
}
