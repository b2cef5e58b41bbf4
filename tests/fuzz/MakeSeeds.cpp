// Writes the seed corpora of the fuzz targets: small inputs with the fixed
// database's streams in them, their containers (also behind the extension
// marker), marked containers with rows of other settings and with replayed
// rows, chunks of both types, and database directories whose files hold the
// chunks they describe.
//
//   fuzz_make_seeds DIRECTORY   (creates DIRECTORY/{decode,chunk,roundtrip,dbload})
#include <algorithm>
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

// A stream block of rows (type, plain bytes) with empty gaps but the last.
// A type above 0xFF stands behind the escape: 0x1F, then its low byte.
void AddStreamBlock(TBytes& Container, const std::vector<std::pair<uint16_t, TBytes>>& Rows) {
    fixture::PutLittle32(Container, static_cast<int32_t>(Rows.size()));
    int64_t Total = 0;
    for (const auto& [Type, Plain] : Rows) {
        if (Type > 0xFF) Container.push_back(static_cast<uint8_t>(Type >> 8));
        Container.push_back(static_cast<uint8_t>(Type));
        fixture::PutLittle32(Container, static_cast<int32_t>(Plain.size()));
        Total += static_cast<int64_t>(Plain.size());
    }
    fixture::PutLittle64(Container, Total);
    for (const auto& Row : Rows) Container.insert(Container.end(), Row.second.begin(), Row.second.end());
    for (size_t Gap = 0; Gap < Rows.size(); ++Gap) fixture::PutLittle32(Container, 0);
    fixture::PutLittle32(Container, 3);
    Container.insert(Container.end(), {'g', 'a', 'p'});
}

// Marked containers whose rows name other settings: every family, linked
// rows within a block and first in a block after a raw block, clusters
// reading ahead (one that stops short of its bytes' end, one that does not),
// and the refusals (a type of no setting, a linked row with none before it).
std::vector<TBytes> MarkedSeeds(const TBytes& Marker) {
    const auto Words = [](size_t Size, uint32_t Seed) { return fixture::Compressible(Size, Seed); };
    std::vector<TBytes> Seeds(5, Marker);
    AddStreamBlock(Seeds[0], {{0xC0, Words(3000, 70)},
                              {0xC7, Words(2000, 71)},
                              {0x23, Words(4000, 72)},
                              {0x2B, Words(1500, 73)},
                              {0x6A, Words(2500, 74)},
                              {0x6C, Words(900, 75)},
                              {0x44, Words(5000, 76)},
                              {0xE0, Words(3500, 77)},
                              {0x24, {}}});
    const TBytes Text = Words(12000, 78);
    const auto Piece = [&Text](size_t From, size_t To) { return TBytes(Text.begin() + From, Text.begin() + To); };
    AddStreamBlock(Seeds[1], {{0x29, Piece(0, 4000)}, {0x89, Piece(4000, 7000)}, {0xA9, Piece(7000, 9000)}});
    fixture::PutLittle32(Seeds[1], 0);
    fixture::PutLittle32(Seeds[1], 2);
    Seeds[1].insert(Seeds[1].end(), {'r', 'w'});
    AddStreamBlock(Seeds[1], {{0x83, Piece(9000, 12000)}, {0x8C, {}}});
    AddStreamBlock(Seeds[2], {{0x29, Piece(0, 4000)}, {0x2D, Piece(4000, 6000)}});
    AddStreamBlock(Seeds[3], {{0xA4, Piece(0, 3000)}});
    AddStreamBlock(Seeds[4], {{0x1FA9, fixture::Varied(30000, 79)}, {0x0C, Piece(0, 2000)}, {0x1FAC, Piece(0, 3000)}});
    for (TBytes& Seed : Seeds) fixture::PutLittle32(Seed, -1);
    return Seeds;
}

// Marked containers with replayed rows (behind the escape) after the first
// row of their stream: chains within a block and across blocks and a raw
// block, an empty row in a history, both replayed modes at two
// accelerations, stored rows in a history and as its first, and the
// refusals (a history broken by another row, none before, a second byte
// that names nothing).
std::vector<TBytes> ReplayedSeeds(const TBytes& Marker) {
    const TBytes Text = fixture::Compressible(30000, 90);
    size_t At = 0;
    const auto Next = [&Text, &At](size_t Size) {
        At += Size;
        return TBytes(Text.begin() + static_cast<long>(At - Size), Text.begin() + static_cast<long>(At));
    };
    constexpr uint16_t Replayed1 = 0x1F20, Replayed4 = 0x1F23, Buffers2 = 0x1F41;
    const auto Raw = [](TBytes& Seed) {
        fixture::PutLittle32(Seed, 0);
        fixture::PutLittle32(Seed, 2);
        Seed.insert(Seed.end(), {'r', 'w'});
    };
    constexpr uint16_t Stored = 0x1F01, StoredFirst = 0x1F02;
    std::vector<TBytes> Seeds(6, Marker);
    AddStreamBlock(Seeds[0], {{0x10, Next(3000)}, {Replayed1, Next(2000)}, {Replayed1, {}}, {Replayed1, Next(2500)}});
    Raw(Seeds[0]);
    AddStreamBlock(Seeds[0],
                   {{Replayed1, Next(1000)}, {0x29, Next(1500)}, {0x13, Next(2000)}, {Replayed4, Next(1800)}});
    AddStreamBlock(Seeds[0], {{Replayed4, Next(500)}});
    AddStreamBlock(Seeds[1], {{0x11, Next(2200)}});
    AddStreamBlock(Seeds[1], {{Buffers2, Next(1700)}});
    Raw(Seeds[1]);
    AddStreamBlock(Seeds[1], {{Buffers2, {}}, {Buffers2, Next(2100)}});
    AddStreamBlock(Seeds[2], {{0x10, Next(1200)}, {0x29, Next(1300)}, {Replayed1, Next(1400)}});
    AddStreamBlock(Seeds[3], {{Replayed1, Next(900)}});
    AddStreamBlock(Seeds[4], {{0x10, Next(800)}, {0x1F7F, Next(700)}});
    AddStreamBlock(Seeds[5], {{StoredFirst, fixture::Incompressible(600, 92)}, {Replayed1, Next(900)}});
    AddStreamBlock(Seeds[5], {{Stored, fixture::Incompressible(500, 93)}, {Replayed1, Next(800)}});
    for (TBytes& Seed : Seeds) fixture::PutLittle32(Seed, -1);
    return Seeds;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIRECTORY\n");
        return 2;
    }
    fuzz::PrepareProcessOnce();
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
    {
        fixture::TInputBuilder Input;
        Input.AddRaw(fixture::Compressible(70, 12))
            .AddStream(fuzz::ReadingAheadStream())
            .AddRaw(fixture::Repeated(5, 'a'));
        Inputs.push_back(Input.Bytes());
    }
    fixture::TInputBuilder All;
    for (const auto& Stream : Streams) All.AddStream(Stream).AddRaw(fixture::Incompressible(9, 11));
    Inputs.push_back(All.Bytes());
    // The first marker: the seeds behind it carry no checks.
    TMemoryStream MarkerStream;
    WriteExtensionMarker(MarkerStream, ExtensionVersion);
    const TBytes Marker(MarkerStream.Memory(), MarkerStream.Memory() + MarkerStream.Length());
    const auto Count = static_cast<int>(Inputs.size());
    for (int I = 0; I < Count; ++I) {
        Seed(Root + "/roundtrip", I, Inputs[static_cast<size_t>(I)]);
        const fuzz::TOutcome Container = fuzz::RunEncode(Inputs[static_cast<size_t>(I)], 1, fuzz::DatabaseDirectory());
        Seed(Root + "/decode", I, Container.Output);
        Seed(Root + "/decode", Count + I, fixture::Concat({Marker, Container.Output}));
    }
    int Marked = 2 * Count;
    for (const TBytes& Container : MarkedSeeds(Marker)) Seed(Root + "/decode", Marked++, Container);
    for (const TBytes& Container : ReplayedSeeds(Marker)) Seed(Root + "/decode", Marked++, Container);
    int Index = 0;
    for (const auto& Stream : Streams) {
        for (size_t R = 0; R < Stream.Records().size(); ++R) {
            const auto& Record = Stream.Records()[R];
            // Sized first and filled in place: the type, the size, the chunk.
            TBytes Chunk(5 + static_cast<size_t>(Record.PackedSize));
            Chunk[0] = Record.ChunkType;
            fixture::StoreLittle32(Chunk.data() + 1, Record.UnpackedSize);
            std::copy_n(Stream.Bytes().begin() + Record.StartOffset, Record.PackedSize, Chunk.begin() + 5);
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
