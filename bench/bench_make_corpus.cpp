// Builds one of the large benchmark corpora from real files, with the stream
// database that describes it.
//
//   bench_make_corpus KIND BYTES OUTPUT DATABASE_DIR [THREADS] < FILE_LIST
//
// FILE_LIST is one path a line; the files are read in that order, and the
// corpus ends with the first stream or member that takes OUTPUT to BYTES or
// more.  The same list and BYTES always give the same corpus.
//
// KIND "game": archives as a game ships them.  Each archive is one stream: a
// 512-byte header of its own (its signature), then entries drawn from the
// files' bytes taken back to back: sub-block chunks (type 1) of 0.2-20 MB,
// plain blocks (type 2) of 64 KB-4 MB and raw regions of 4 KB-1 MB, each entry
// followed by a small raw entry header.  One chunk in ten is made at another
// level (4, 9 or 11) but recorded all the same, so the encoder must reject it.
// A plain block that does not shrink stays raw and gets no record.
//
// KIND "frames": a tar of files each packed as an LZ4 frame at level 12 with
// independent blocks of at most 4 MB (the lz4 tool's -12, with its content
// checksum); files over 16 MiB are left out, so the tar is many files.  Each frame is one stream, its compressed blocks
// the chunks; a frame whose first 512 bytes repeat an earlier one's (a duplicate file) is stored but not described.
//
// The level-12 chunks are made by the codec the encoder verifies with; the
// frames by the library's own frame writer, as the lz4 tool makes them.
// Compression runs on THREADS threads (default 8), one batch of entries or
// files at a time, so memory stays near one archive or 128 MB of files.
// Prints a key=value line.
#include <lz4frame.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "database/Database.h"
#include "support/Random.h"
#include "LoadBeside.h"

using namespace zeridez;

namespace {

constexpr int64_t MiB = 1 << 20;

// The corpus depends on the seed alone, not on the library.
using fixture::TRandom;

int32_t Field32(int64_t Value) {
    if (Value < INT32_MIN || Value > INT32_MAX) throw std::runtime_error("a record field outgrows 32 bits");
    return static_cast<int32_t>(Value);
}

void AppendRecord(std::vector<TChunkRecord>& Records, int64_t Offset, int64_t Unpacked, int64_t Packed, uint8_t Type) {
    Records.push_back({Field32(Offset), Field32(Unpacked), Field32(Packed), Type});
}

std::string ReadFile(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// The listed files' bytes back to back, read as they are needed.
class TFileBytes {
public:
    explicit TFileBytes(std::istream& List) : Paths(List) {}
    // Up to Count bytes; fewer only when the list has run out.
    std::string Take(size_t Count) {
        std::string Out;
        while (Out.size() < Count) {
            if (At == Current.size()) {
                std::string Path;
                if (!std::getline(Paths, Path)) break;
                Current = ReadFile(Path);
                At = 0;
                continue;
            }
            const size_t Piece = std::min(Count - Out.size(), Current.size() - At);
            Out.append(Current, At, Piece);
            At += Piece;
        }
        return Out;
    }

private:
    std::istream& Paths;
    std::string Current;
    size_t At = 0;
};

// Runs Job(i) for every i on Threads threads, the largest Sizes first.
template <typename TJob>
void RunLargestFirst(const std::vector<int64_t>& Sizes, int Threads, TJob Job) {
    std::vector<size_t> Order(Sizes.size());
    for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
    std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Sizes[A] > Sizes[B]; });
    std::atomic<size_t> Next{0};
    std::vector<std::thread> Pool;
    std::exception_ptr Failure;
    std::atomic<bool> Failed{false};
    for (int T = 0; T < Threads; ++T)
        Pool.emplace_back([&] {
            TMemoryStream Buffer;
            try {
                for (size_t I; !Failed && (I = Next.fetch_add(1)) < Order.size();) Job(Order[I], Buffer);
            } catch (...) {
                if (!Failed.exchange(true)) Failure = std::current_exception();
            }
        });
    for (auto& Thread : Pool) Thread.join();
    if (Failure) std::rethrow_exception(Failure);
}

// A sub-block chunk at any level, laid out as CompressSubBlocks lays out level
// 12; used only for the chunks that are meant to be rejected.
std::string SubBlocksAtLevel(const std::string& Plain, int Level) {
    LZ4_streamHC_t* State = Lz4CreateStreamHC();
    if (!State) throw std::bad_alloc();
    Lz4ResetStreamHC(State, Level);
    std::string Out(static_cast<size_t>(LZ4_COMPRESSBOUND(static_cast<int>(Plain.size()))) +
                        (Plain.size() / SubBlockSize + 1) * SubBlockHeaderSize,
                    '\0');
    size_t Total = 0;
    for (size_t Offset = 0; Offset < Plain.size(); Offset += SubBlockSize) {
        const int Block = static_cast<int>(std::min<size_t>(Plain.size() - Offset, SubBlockSize));
        char* Header = Out.data() + Total;
        const int Written = Lz4CompressHCContinue(State, Plain.data() + Offset, Header + SubBlockHeaderSize, Block,
                                                  LZ4_COMPRESSBOUND(Block));
        if (Written <= 0) {
            Lz4FreeStreamHC(State);
            throw std::runtime_error("the library refused a sub-block");
        }
        const int32_t Fields[2] = {Written + SubBlockHeaderSize, Block};
        std::memcpy(Header, Fields, sizeof Fields);  // little-endian machine
        Total += static_cast<size_t>(Written) + SubBlockHeaderSize;
    }
    Lz4FreeStreamHC(State);
    Out.resize(Total);
    return Out;
}

std::string PlainBlockAtLevel(const std::string& Plain, int Level, TMemoryStream& Buffer) {
    const auto Size = static_cast<int32_t>(Plain.size());
    int32_t Packed = 0;
    if (Level == CompressionLevel) {
        Packed = CompressPlainBlock(reinterpret_cast<const uint8_t*>(Plain.data()), Size, Buffer);
    } else {
        if (Buffer.Length() < LZ4_COMPRESSBOUND(Size)) Buffer.SetSize(LZ4_COMPRESSBOUND(Size));
        Packed =
            Lz4CompressHC(Plain.data(), reinterpret_cast<char*>(Buffer.Memory()), Size, LZ4_COMPRESSBOUND(Size), Level);
    }
    return std::string(reinterpret_cast<const char*>(Buffer.Memory()), static_cast<size_t>(std::max(Packed, 0)));
}

struct TTotals {
    int64_t Written = 0, Streams = 0, Chunks = 0, OtherLevel = 0, SubBlockChunks = 0, PlainBlocks = 0;
    int64_t ChunkPlainBytes = 0, LargestChunk = 0;
};

void WriteDatabaseFile(const std::string& Directory, int64_t Index, const std::string& Signature,
                       const std::vector<TChunkRecord>& Records) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "/%06lld.zlm", static_cast<long long>(Index));
    const std::vector<uint8_t> Bytes = EncodeDatabaseFile(reinterpret_cast<const uint8_t*>(Signature.data()), Records);
    std::ofstream File(Directory + Name, std::ios::binary);
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    if (!File) throw std::runtime_error("cannot write " + Directory + Name);
}

// ---- game-like archives ----

struct TEntry {
    enum EKind { Raw, SubBlocks, PlainBlock } Kind;
    int Level = CompressionLevel;
    std::string Plain;
    std::string Packed;
};

void MakeGame(TFileBytes& Files, int64_t Target, std::ofstream& Output, const std::string& Database, int Threads,
              TTotals& Totals) {
    TRandom Random(0x5EED0001);
    double Ratio = 2.0;  // plain bytes per written byte, learnt archive by archive
    for (int64_t Index = 0; Totals.Written < Target; ++Index) {
        // An archive of about 120 MB, less when the corpus is nearly complete.
        const int64_t Left = Target - Totals.Written;
        const int64_t PlainBudget =
            std::max<int64_t>(std::min<int64_t>(240 * MiB, static_cast<int64_t>(Ratio * Left * 1.02)), MiB);
        std::vector<TEntry> Entries;
        int64_t Planned = 0;
        while (Planned < PlainBudget) {
            TEntry Entry{};
            const double Pick = Random.Unit();
            int64_t Size = 0;
            if (Pick < 0.25) {
                Entry.Kind = TEntry::SubBlocks;
                Size = Random.LogUniform(200'000, 20'000'000);
            } else if (Pick < 0.80) {
                Entry.Kind = TEntry::PlainBlock;
                Size = Random.LogUniform(64 << 10, 4 * MiB);
            } else {
                Entry.Kind = TEntry::Raw;
                Size = Random.LogUniform(4 << 10, MiB);
            }
            static constexpr int OtherLevels[] = {4, 9, 11};
            if (Entry.Kind != TEntry::Raw && Random.Unit() < 0.10) Entry.Level = OtherLevels[Random.Next() % 3];
            Entry.Plain = Files.Take(static_cast<size_t>(Size));
            if (Entry.Plain.empty()) break;
            Planned += static_cast<int64_t>(Entry.Plain.size());
            Entries.push_back(std::move(Entry));
        }
        if (Entries.empty()) throw std::runtime_error("the file list ran out before the corpus was complete");

        std::vector<int64_t> Sizes;
        for (const TEntry& Entry : Entries)
            Sizes.push_back(Entry.Kind == TEntry::Raw ? 0 : static_cast<int64_t>(Entry.Plain.size()));
        RunLargestFirst(Sizes, Threads, [&](size_t I, TMemoryStream& Buffer) {
            TEntry& Entry = Entries[I];
            const auto* Source = reinterpret_cast<const uint8_t*>(Entry.Plain.data());
            const auto Size = static_cast<int32_t>(Entry.Plain.size());
            if (Entry.Kind == TEntry::PlainBlock) {
                Entry.Packed = PlainBlockAtLevel(Entry.Plain, Entry.Level, Buffer);
            } else if (Entry.Kind == TEntry::SubBlocks && Entry.Level == CompressionLevel) {
                const TChunkResult Result = CompressSubBlocks(Source, Size, Buffer);
                Entry.Packed.assign(reinterpret_cast<const char*>(Buffer.Memory()),
                                    static_cast<size_t>(Result.PackedSize));
            } else if (Entry.Kind == TEntry::SubBlocks) {
                Entry.Packed = SubBlocksAtLevel(Entry.Plain, Entry.Level);
            }
        });

        std::string Stream = "ZERIDEZ-BENCH-ARCHIVE " + std::to_string(Index) + "\n";
        Stream += Random.Bytes(SignatureSize - Stream.size());
        std::vector<TChunkRecord> Records;
        for (TEntry& Entry : Entries) {
            const bool Chunk =
                !Entry.Packed.empty() && (Entry.Kind == TEntry::SubBlocks || Entry.Packed.size() < Entry.Plain.size());
            if (Chunk) {
                AppendRecord(Records, static_cast<int64_t>(Stream.size()), static_cast<int64_t>(Entry.Plain.size()),
                             static_cast<int64_t>(Entry.Packed.size()),
                             Entry.Kind == TEntry::SubBlocks ? ChunkSubBlocks : ChunkPlainBlock);
                Stream += Entry.Packed;
                ++Totals.Chunks;
                Totals.OtherLevel += Entry.Level != CompressionLevel;
                (Entry.Kind == TEntry::SubBlocks ? Totals.SubBlockChunks : Totals.PlainBlocks) += 1;
                Totals.ChunkPlainBytes += static_cast<int64_t>(Entry.Plain.size());
                Totals.LargestChunk = std::max<int64_t>(Totals.LargestChunk, static_cast<int64_t>(Entry.Plain.size()));
            } else {
                Stream += Entry.Plain;
            }
            Stream += Random.Bytes(16 + Random.Next() % 48);  // the next entry's header
            if (Stream.size() > INT32_MAX) throw std::runtime_error("an archive outgrows 32-bit offsets");
        }
        WriteDatabaseFile(Database, Index, Stream.substr(0, SignatureSize), Records);
        const std::string Between = Random.Bytes(4096);
        Output << Between << Stream;
        Totals.Written += static_cast<int64_t>(Between.size() + Stream.size());
        ++Totals.Streams;
        Ratio = static_cast<double>(Planned) / static_cast<double>(Between.size() + Stream.size());
    }
}

// ---- a tar of LZ4 frames ----

std::string Octal(int64_t Value, size_t Digits) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%0*llo", static_cast<int>(Digits), static_cast<unsigned long long>(Value));
    return std::string(Text, Digits) + '\0';
}

std::string TarHeader(const std::string& Name, int64_t Size) {
    std::string Header(512, '\0');
    auto Put = [&](size_t At, const std::string& Field) { Header.replace(At, Field.size(), Field); };
    Put(0, Name.substr(0, 99));
    Put(100, Octal(0644, 7));
    Put(108, Octal(0, 7));
    Put(116, Octal(0, 7));
    Put(124, Octal(Size, 11));
    Put(136, Octal(1700000000, 11));
    Put(148, std::string(8, ' '));
    Header[156] = '0';
    Put(257, std::string("ustar\0"
                         "00",
                         8));
    unsigned Sum = 0;
    for (const char Byte : Header) Sum += static_cast<unsigned char>(Byte);
    Put(148, Octal(Sum, 6) + ' ');
    return Header;
}

std::string Frame(const std::string& Content) {
    LZ4F_preferences_t Preferences;
    std::memset(&Preferences, 0, sizeof Preferences);
    Preferences.frameInfo.blockSizeID = LZ4F_max4MB;
    Preferences.frameInfo.blockMode = LZ4F_blockIndependent;
    Preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    Preferences.compressionLevel = CompressionLevel;
    std::string Out(LZ4F_compressFrameBound(Content.size(), &Preferences), '\0');
    const size_t Made = LZ4F_compressFrame(Out.data(), Out.size(), Content.data(), Content.size(), &Preferences);
    if (LZ4F_isError(Made)) throw std::runtime_error(std::string("frame: ") + LZ4F_getErrorName(Made));
    Out.resize(Made);
    return Out;
}

uint32_t Load32(const std::string& Bytes, size_t At) {
    uint32_t Value = 0;
    std::memcpy(&Value, Bytes.data() + At, 4);  // little-endian machine
    return Value;
}

void MakeFrames(std::istream& List, int64_t Target, std::ofstream& Output, const std::string& Database, int Threads,
                TTotals& Totals) {
    std::set<std::string> Signatures;
    int64_t Member = 0;
    std::string Path;
    bool ListLeft = true;
    while (Totals.Written < Target && ListLeft) {
        std::vector<std::string> Paths, Contents, Frames;
        int64_t Batch = 0;
        const int64_t BatchBytes = std::min<int64_t>(128 * MiB, 3 * (Target - Totals.Written) + MiB);
        while (Batch < BatchBytes && (ListLeft = static_cast<bool>(std::getline(List, Path)))) {
            std::string Content = ReadFile(Path);
            if (Content.empty() || Content.size() > 16 * MiB) continue;
            Batch += static_cast<int64_t>(Content.size());
            Paths.push_back(Path);
            Contents.push_back(std::move(Content));
        }
        Frames.resize(Contents.size());
        std::vector<int64_t> Sizes;
        for (const std::string& Content : Contents) Sizes.push_back(static_cast<int64_t>(Content.size()));
        RunLargestFirst(Sizes, Threads, [&](size_t I, TMemoryStream&) { Frames[I] = Frame(Contents[I]); });

        for (size_t I = 0; I < Frames.size() && Totals.Written < Target; ++I) {
            const std::string& Packed = Frames[I];
            const std::string Base = Paths[I].substr(Paths[I].rfind('/') + 1);
            const std::string Header =
                TarHeader("bench/" + std::to_string(Member) + "-" + Base + ".lz4", static_cast<int64_t>(Packed.size()));
            Output << Header << Packed << std::string((512 - Packed.size() % 512) % 512, '\0');
            Totals.Written += static_cast<int64_t>(Header.size() + (Packed.size() + 511) / 512 * 512);
            ++Member;
            // The frame: magic, flags, block size byte, header checksum (no
            // content size), then blocks, each a 32-bit size whose top bit
            // marks a stored block, up to the end mark 0.
            std::vector<TChunkRecord> Records;
            size_t At = 7;
            int64_t PlainLeft = static_cast<int64_t>(Contents[I].size());
            int64_t Chunks = 0;
            for (uint32_t Size; At + 4 <= Packed.size() && (Size = Load32(Packed, At)) != 0;) {
                const int64_t Plain = std::min<int64_t>(PlainLeft, 4 * MiB);
                const uint32_t Bytes = Size & 0x7FFFFFFFu;
                if (!(Size & 0x80000000u)) {
                    AppendRecord(Records, static_cast<int64_t>(At + 4), Plain, Bytes, ChunkPlainBlock);
                    ++Chunks;
                    Totals.ChunkPlainBytes += Plain;
                    Totals.LargestChunk = std::max(Totals.LargestChunk, Plain);
                }
                PlainLeft -= Plain;
                At += 4 + Bytes;
            }
            // A frame shorter than a signature is described by what follows
            // it in the tar, as the database would take it from the input.
            const std::string Signature =
                (Packed + std::string((512 - Packed.size() % 512) % 512, '\0') + std::string(512, '\0'))
                    .substr(0, SignatureSize);
            if (Chunks == 0 || !Signatures.insert(Signature).second) continue;
            WriteDatabaseFile(Database, Totals.Streams, Signature, Records);
            ++Totals.Streams;
            Totals.Chunks += Chunks;
            Totals.PlainBlocks += Chunks;
        }
    }
    if (Totals.Written < Target) throw std::runtime_error("the file list ran out before the corpus was complete");
    // The end of the archive, two zero records.
    Output << std::string(1024, '\0');
    Totals.Written += 1024;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 5) {
        std::cerr << "usage: bench_make_corpus game|frames BYTES OUTPUT DATABASE_DIR [THREADS] < FILE_LIST\n";
        return 2;
    }
    if (!LoadLz4Beside("bench_make_corpus")) return 1;
    const std::string Kind = Arguments[1];
    const int64_t Target = std::stoll(Arguments[2]);
    const int Threads = ArgumentCount > 5 ? std::max(1, std::stoi(Arguments[5])) : 8;
    std::ofstream Output(Arguments[3], std::ios::binary);
    TTotals Totals;
    try {
        if (Kind == "game") {
            TFileBytes Files(std::cin);
            MakeGame(Files, Target, Output, Arguments[4], Threads, Totals);
        } else if (Kind == "frames") {
            MakeFrames(std::cin, Target, Output, Arguments[4], Threads, Totals);
        } else {
            std::cerr << "bench_make_corpus: unknown kind " << Kind << "\n";
            return 2;
        }
        Output.flush();
        if (!Output) throw std::runtime_error("cannot write the corpus");
    } catch (const std::exception& Error) {
        std::cerr << "bench_make_corpus: " << Error.what() << "\n";
        return 1;
    }
    ReleaseLz4();
    std::cout << "kind=" << Kind << " input_bytes=" << Totals.Written << " streams=" << Totals.Streams
              << " chunks=" << Totals.Chunks << " sub_block_chunks=" << Totals.SubBlockChunks
              << " plain_blocks=" << Totals.PlainBlocks << " other_level_chunks=" << Totals.OtherLevel
              << " chunk_plain_bytes=" << Totals.ChunkPlainBytes << " largest_chunk=" << Totals.LargestChunk << "\n";
    return 0;
}
