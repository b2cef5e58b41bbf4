// The ideal that encoding and decoding are measured against: the same level-12
// recompressions that both modes do, as independent jobs on all processors at
// once, with no step or block barriers and no I/O.
//
//   bench_ideal INPUT DATABASE_DIR [PROCESSORS]
//
// Finds each database stream's signature in INPUT, decodes every chunk its
// records describe, then times recompressing all of them on one thread and on
// PROCESSORS threads (default: all).  Prints a key=value line.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "database/Database.h"
#include "common/Process.h"
#include "common/WorkerPool.h"

using namespace zeridez;

namespace {

struct TJob {
    uint8_t Type;
    size_t Offset;
    int32_t Length;
};

void Recompress(const std::vector<uint8_t>& Plain, const TJob& Job, TMemoryStream& Buffer) {
    const uint8_t* Source = Plain.data() + Job.Offset;
    if (Job.Type == ChunkSubBlocks)
        CompressSubBlocks(Source, Job.Length, Buffer);
    else
        CompressPlainBlock(Source, Job.Length, Buffer);
}

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 3) {
        std::cerr << "usage: bench_ideal INPUT DATABASE_DIR [PROCESSORS]\n";
        return 2;
    }
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    std::ifstream File(Arguments[1], std::ios::binary);
    const std::string Input((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    const TDatabase Database = LoadDatabase(Arguments[2]);
    const int32_t Processors = ArgumentCount > 3 ? std::stoi(Arguments[3]) : ProcessorCount();

    std::vector<uint8_t> Plain;
    std::vector<TJob> Jobs;
    TMemoryStream Decoded;
    size_t From = 0;
    for (const TScanData& Stream : Database) {
        const size_t At = Input.find(std::string(reinterpret_cast<const char*>(Stream.Signature), SignatureSize), From);
        if (At == std::string::npos) continue;
        for (const TStreamInfo& Chunk : Stream.Chunks) {
            const size_t Start = At + static_cast<size_t>(Chunk.StartOffset);
            if (Start + static_cast<size_t>(Chunk.PackedSize) > Input.size()) break;
            const TChunkResult Result = DecodeChunk(reinterpret_cast<const uint8_t*>(Input.data()) + Start,
                                                    Chunk.PackedSize, Chunk.UnpackedSize, Chunk.ChunkType, Decoded);
            if (!Result.Success) continue;
            Jobs.push_back({Chunk.ChunkType, Plain.size(), Result.UnpackedSize});
            Plain.insert(Plain.end(), Decoded.Memory(), Decoded.Memory() + Result.UnpackedSize);
            From = Start + static_cast<size_t>(Chunk.PackedSize);
        }
    }

    TMemoryStream Single;
    auto Start = std::chrono::steady_clock::now();
    for (const TJob& Job : Jobs) Recompress(Plain, Job, Single);
    const double SingleSeconds = Seconds(Start);

    TWorkerPool<TMemoryStream> Pool(Processors);
    TClaimCounter NextJob;
    Start = std::chrono::steady_clock::now();
    Pool.RunPass([&](int32_t, TMemoryStream& Buffer) {
        for (int64_t J; (J = NextJob.Claim()) < static_cast<int64_t>(Jobs.size());)
            Recompress(Plain, Jobs[static_cast<size_t>(J)], Buffer);
    });
    const double ParallelSeconds = Seconds(Start);
    ReleaseLz4();
    std::cout << "jobs=" << Jobs.size() << " plain_bytes=" << Plain.size() << " processors=" << Processors
              << " single_s=" << SingleSeconds << " ideal_s=" << ParallelSeconds
              << " single_over_processors_s=" << SingleSeconds / Processors << "\n";
    return 0;
}
