/*
 * Runs the encoder and decoder on byte arrays held in memory and supplies the fixed streams they
 * are tested against. Both modes pass through one template, which loads the input, calls the mode
 * and turns a failure into a flag. The streams and the database directory are function-local
 * statics, built on first use and then shared by each later input. The fuzz targets bind LZ4
 * through PrepareProcessOnce before their first run.
 */
#include "FuzzCommon.h"

#include <cstdlib>
#include <new>

#include "buffers/MemoryStream.h"
#include "codec/Lz4Binding.h"
#include "decoder/Decoder.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "common/Thread.h"
#include "encoder/Encoder.h"

namespace zeridez::fuzz {

void PrepareProcessOnce() {
    static const bool Bound = [] {
        LoadLz4(ExecutableDirectory() + Lz4LibraryName);
        // Two modes run for many inputs: their threads start once.
        TThread::KeepJoinedThreads(true);
        return true;
    }();
    (void)Bound;
}

namespace {

// Copies from the start up to Length, whatever the stream's position, so the output needs no
// rewind first.
TBytes Contents(TMemoryStream& Stream) { return TBytes(Stream.Memory(), Stream.Memory() + Stream.Length()); }

// Only EZeridez and std::bad_alloc count as an outcome; another exception leaves this function and
// ends the fuzz run as a crash. Size must fit in an int32_t.
template <typename Mode>
TOutcome Run(const uint8_t* Data, size_t Size, Mode&& RunMode) {
    TMemoryStream Input, Output;
    if (Size) Input.WriteBuffer(Data, static_cast<int32_t>(Size));
    // The mode has to read from the first byte, not from where the write ended.
    Input.SetPosition(0);
    TOutcome Outcome;
    try {
        RunMode(Input, Output);
    } catch (const EZeridez&) {
        Outcome.Failed = true;
    } catch (const std::bad_alloc&) {
        Outcome.Failed = true;
    }
    // Taken after a failure too, so Output may hold part of a result; check Failed before relying
    // on it.
    Outcome.Output = Contents(Output);
    return Outcome;
}

}  // namespace

TOutcome RunDecode(const uint8_t* Data, size_t Size, int32_t Processors) {
    return Run(Data, Size, [&](TStream& In, TStream& Out) { Decode(In, Out, Processors); });
}

TOutcome RunEncode(const TBytes& Input, int32_t Processors, const std::string& DatabaseDir) {
    return Run(Input.data(), Input.size(),
               [&](TStream& In, TStream& Out) { Encode(In, Out, Processors, DatabaseDir); });
}

const std::vector<fixture::TStreamBuilder>& DatabaseStreams() {
    using namespace fixture;
    static const std::vector<TStreamBuilder> Streams = [] {
        std::vector<TStreamBuilder> List;
        List.emplace_back(101);
        List.back()
            .AddPlainChunk(Compressible(3000, 1))
            .AddRaw(Incompressible(20, 2))
            .AddSubBlockChunk(Compressible(5000, 3));
        List.emplace_back(202);
        List.back().AddSubBlockChunk(Incompressible(700, 4)).AddPlainChunk(Repeated(4000, 'z'));
        List.emplace_back(303);
        List.back().AddPlainChunk(Compressible(2000, 5), 3).AddPlainChunk(Compressible(1500, 6));
        return List;
    }();
    return Streams;
}

const fixture::TStreamBuilder& ReadingAheadStream() {
    static const fixture::TStreamBuilder Stream = [] {
        const fixture::TClusterPair Pair = fixture::ClustersReadingAhead(9);
        fixture::TStreamBuilder Made(404);
        Made.AddSettingChunk(0x1FA9, Pair.First, Pair.FirstPlain)
            .AddRaw(fixture::TBytes(40, 0))
            .AddSettingChunk(0x0C, Pair.Second, Pair.SecondPlain);
        return Made;
    }();
    return Stream;
}

// Holds DatabaseStreams alone; ReadingAheadStream is left out.
const std::string& DatabaseDirectory() {
    static fixture::TTempDirectory* Directory = [] {
        auto* Made = new fixture::TTempDirectory();  // lives as long as the fuzzer
        fixture::TStreamList List;
        for (const auto& Stream : DatabaseStreams()) List.push_back(Stream);
        fixture::WriteDatabase(Made->Path(), List);
        return Made;
    }();
    return Directory->Path();
}

}  // namespace zeridez::fuzz
