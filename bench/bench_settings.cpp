// Finding the setting of LZ4 blocks.
//
//     bench_settings FILE [FILE...]
//
// The cost of finding a block's setting, against one level-12 compression of
// the same block: for each block size and each setting the block was made
// with, the search's time divided by the time of CompressBlock at HC 12.  The
// files' bytes, back to back, give the blocks (64 KiB, 1 MiB and 4 MiB after
// the first 64 KiB, which a linked block takes as its dictionary).
//
//     bench_settings --frames FILE.lz4 [FILE.lz4...]
//
// For each file of LZ4 frames or legacy frames (as the lz4 tool writes them),
// the compressed blocks and how many of them the search finds a setting for,
// by setting; a linked frame's blocks after the first are searched with the
// 64 KiB of plain bytes before them.
//
// Both print a table and a last line of key=value figures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "dbtool/FileStreams.h"
#include "formats/SubBlockRunReader.h"

using namespace zeridez;

namespace {

using TBytes = std::vector<uint8_t>;

double Seconds(const std::function<void()>& Work) {
    double Best = 1e30;
    for (int Round = 0; Round < 3; ++Round) {
        const auto Start = std::chrono::steady_clock::now();
        Work();
        Best = std::min(Best, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    return Best;
}

TBytes Contents(const char* Path) {
    std::ifstream File(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(File), {});
}

int Frames(int Count, char** Arguments) {
    std::string Figures;
    std::printf("%-28s %7s %7s  %s\n", "file", "blocks", "found", "settings found");
    for (int I = 2; I < Count; ++I) {
        const TBytes File = Contents(Arguments[I]);
        int Blocks = 0;
        int Found = 0;
        std::map<std::string, int> BySetting;
        for (const TFoundStream& Stream :
             dbtool::FindFileStreams(File.data(), static_cast<int64_t>(File.size())).Streams) {
            if (Stream.Kind == &SubBlockRunFormat) continue;
            TBytes All;
            for (const TFoundChunk& Chunk : Stream.Chunks) {
                const uint8_t* Packed = File.data() + Chunk.Offset;
                if (Chunk.Fate == TChunkFate::Stored) {
                    All.insert(All.end(), Packed, Packed + Chunk.PackedSize);
                    continue;
                }
                // A copy: the stream's bytes grow (and move) by this block.
                const size_t Window = Chunk.AfterPrevious ? std::min<size_t>(All.size(), LinkedDictionarySize) : 0;
                const TBytes Before(All.end() - static_cast<long>(Window), All.end());
                const TDictionary Dictionary{Before.data(), static_cast<int32_t>(Window)};
                TBytes Plain(static_cast<size_t>(Chunk.PlainLimit));
                const int Made = Lz4DecompressSafeUsingDict(
                    reinterpret_cast<const char*>(Packed), reinterpret_cast<char*>(Plain.data()), Chunk.PackedSize,
                    Chunk.PlainLimit, reinterpret_cast<const char*>(Dictionary.Data), Dictionary.Size);
                if (Made < 0) break;
                Plain.resize(static_cast<size_t>(Made));
                All.insert(All.end(), Plain.begin(), Plain.end());
                ++Blocks;
                TMemoryStream Buffer;
                const std::optional<TSetting> Setting = FindSetting(ESettingForm::PlainBlock, Plain.data(), Made,
                                                                    Packed, Chunk.PackedSize, Dictionary, Buffer);
                if (!Setting) continue;
                ++Found;
                ++BySetting[SettingName(*Setting)];
            }
        }
        std::string Settings;
        for (const auto& [Name, Times] : BySetting)
            Settings += (Settings.empty() ? "" : "; ") + Name + " " + std::to_string(Times);
        std::string Name = Arguments[I];
        Name = Name.substr(Name.find_last_of('/') + 1);
        std::printf("%-28s %7d %7d  %s\n", Name.c_str(), Blocks, Found, Settings.c_str());
        Figures += " " + Name + "=" + std::to_string(Found) + "/" + std::to_string(Blocks);
    }
    std::printf("%s\n", Figures.empty() ? "" : Figures.substr(1).c_str());
    return 0;
}

}  // namespace

int main(int Count, char** Arguments) {
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    if (Count > 1 && std::string(Arguments[1]) == "--frames") return Frames(Count, Arguments);
    TBytes All;
    for (int I = 1; I < Count; ++I) {
        const TBytes File = Contents(Arguments[I]);
        All.insert(All.end(), File.begin(), File.end());
    }
    const TSetting Rows[] = {
        {ESettingForm::PlainBlock, ESettingMode::HC, 12},
        {ESettingForm::PlainBlock, ESettingMode::HC, 9},
        {ESettingForm::PlainBlock, ESettingMode::Fast, 1},
        {ESettingForm::PlainBlock, ESettingMode::HC, 4},
        {ESettingForm::PlainBlock, ESettingMode::HC, 11},
        {ESettingForm::PlainBlock, ESettingMode::HCFavorDecompression, 12},
        {ESettingForm::PlainBlock, ESettingMode::Fast, 8},
        {ESettingForm::PlainBlock, ESettingMode::LinkedHC, 12},
        {ESettingForm::PlainBlock, ESettingMode::LinkedHC, 9},
        {ESettingForm::SubBlocks, ESettingMode::HC, 9},
    };
    std::string Figures;
    std::printf("%-40s %10s %10s %10s\n", "made with", "64 KiB", "1 MiB", "4 MiB");
    for (const TSetting& Made : Rows) {
        std::printf("%-40s",
                    (SettingName(Made) + (Made.Form == ESettingForm::SubBlocks ? ", sub-blocks" : "")).c_str());
        for (const int32_t Size : {int32_t{1} << 16, int32_t{1} << 20, int32_t{4} << 20}) {
            if (All.size() < static_cast<size_t>(Size) + LinkedDictionarySize) return 1;
            const TDictionary Dictionary{All.data(), Made.Linked() ? LinkedDictionarySize : 0};
            const uint8_t* Plain = All.data() + LinkedDictionarySize;
            TMemoryStream Buffer;
            TBytes Packed;
            if (Made.Form == ESettingForm::SubBlocks) {
                const TChunkResult Chunk = CompressSubBlockChunk(Made, Plain, Size, Buffer);
                Packed.assign(Buffer.Memory(), Buffer.Memory() + Chunk.PackedSize);
            } else {
                const int32_t Length = CompressBlock(Made, Plain, Size, Dictionary, Buffer);
                Packed.assign(Buffer.Memory(), Buffer.Memory() + Length);
            }
            const double Twelve = Seconds([&] {
                CompressBlock({ESettingForm::PlainBlock, ESettingMode::HC, 12}, Plain,
                              Made.Form == ESettingForm::SubBlocks ? std::min(Size, SubBlockSize) : Size, {}, Buffer);
            });
            std::optional<TSetting> Found;
            const double Search = Seconds([&] {
                Found = FindSetting(Made.Form, Plain, Size, Packed.data(), static_cast<int32_t>(Packed.size()),
                                    Dictionary, Buffer);
            });
            std::printf(" %9.2f%s", Search / Twelve, Found ? " " : "!");
            Figures += " cost_" + std::to_string(Made.Parameter) + "_" + std::to_string(static_cast<int>(Made.Mode)) +
                       "_" + std::to_string(static_cast<int>(Made.Form)) + "_" + std::to_string(Size >> 10) +
                       "k=" + std::to_string(Search / Twelve);
        }
        std::printf("\n");
    }
    std::printf(
        "(! = not found; a sub-block chunk is searched on its first sub-block, and set against level 12 of it)\n");
    std::printf("%s\n", Figures.substr(1).c_str());
}
