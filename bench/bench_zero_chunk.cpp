// A genuine sub-block chunk of zeros at level 12, with its stream database,
// for the time of one long chunk in `e` and `d`.
//
//   bench_zero_chunk DIR MIB [PROCESSORS]
//
// Writes DIR/input: a 512-byte header of random bytes (the stream's
// signature), the chunk of MIB MiB of zeros, and 100 random bytes; and
// DIR/zelk_data/zero.zlm, whose one record names the chunk.  The chunk is the
// linked stream's bytes, made as independent pieces on all processors (the
// linked stream alone takes minutes at 512 MiB); that is refused unless the
// library passes the piece self-check.  Prints one key=value line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"
#include "common/Process.h"
#include "common/WorkerPool.h"
#include "support/Random.h"

using namespace zeridez;

namespace {

void Put32(std::string& Out, int32_t Value) {
    uint8_t Bytes[4];
    StoreLittle<int32_t>(Bytes, Value);
    Out.append(reinterpret_cast<const char*>(Bytes), 4);
}

std::string RandomBytes(size_t Count, uint32_t Seed) { return fixture::TRandom(Seed).Bytes(Count); }

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 3) {
        std::cerr << "usage: bench_zero_chunk DIR MIB [PROCESSORS]\n";
        return 2;
    }
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    if (!Lz4Loaded() || !SubBlockPiecesAgree()) {
        std::cerr << "bench_zero_chunk: needs " << Lz4LibraryName
                  << " beside the program, passing the piece self-check\n";
        return 1;
    }
    const std::filesystem::path Directory = Arguments[1];
    const int64_t Size = std::stoll(Arguments[2]) << 20;
    const int32_t Processors = ArgumentCount > 3 ? std::stoi(Arguments[3]) : ProcessorCount();
    if (Size <= 0 || Size > INT32_MAX) {
        std::cerr << "bench_zero_chunk: MIB must be 1 to 2047\n";
        return 2;
    }
    const auto PlainSize = static_cast<int32_t>(Size);
    const std::vector<uint8_t> Plain(static_cast<size_t>(PlainSize), 0);
    const int32_t Count = SubBlockCount(PlainSize);
    std::vector<std::vector<uint8_t>> Pieces(static_cast<size_t>(Count));

    const auto Start = std::chrono::steady_clock::now();
    TWorkerPool<TMemoryStream> Pool(Processors);
    TClaimCounter Next;
    Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
        for (int64_t Piece; (Piece = Next.Claim()) < Count;) {
            const int32_t Length = CompressSubBlockPiece(Plain.data(), PlainSize, static_cast<int32_t>(Piece), Buffer);
            Pieces[static_cast<size_t>(Piece)].assign(Buffer.Memory(), Buffer.Memory() + Length);
        }
    });
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

    std::string Chunk;
    for (const std::vector<uint8_t>& Piece : Pieces) Chunk.append(Piece.begin(), Piece.end());
    const std::string Header = RandomBytes(512, 1);
    std::filesystem::create_directories(Directory / "zelk_data");
    std::ofstream(Directory / "input", std::ios::binary) << Header << Chunk << RandomBytes(100, 2);
    std::string Database = Header;
    Put32(Database, 512);
    Put32(Database, PlainSize);
    Put32(Database, static_cast<int32_t>(Chunk.size()));
    Database.push_back(static_cast<char>(ChunkSubBlocks));
    std::ofstream(Directory / "zelk_data" / "zero.zlm", std::ios::binary) << Database;
    ReleaseLz4();
    std::cout << std::fixed << std::setprecision(3) << "plain_bytes=" << PlainSize << " packed_bytes=" << Chunk.size()
              << " sub_blocks=" << Count << " pieces_s=" << Seconds << "\n";
    return 0;
}
