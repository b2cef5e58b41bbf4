// The cost of finding a block's setting, against one level-12 compression of
// the same block: for each block size and each setting the block was made
// with, the search's time divided by the time of CompressBlock at HC 12.
//
//     bench_settings FILE [FILE...]
//
// The files' bytes, back to back, give the blocks (64 KiB, 1 MiB and 4 MiB
// from the start; a linked block takes the 64 KiB after them as its own).
// Prints a table and a last line of key=value figures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"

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

}  // namespace

int main(int Count, char** Arguments) {
    LoadLz4(ExecutableDirectory() + Lz4LibraryName);
    TBytes All;
    for (int I = 1; I < Count; ++I) {
        std::ifstream File(Arguments[I], std::ios::binary);
        All.insert(All.end(), std::istreambuf_iterator<char>(File), {});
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
