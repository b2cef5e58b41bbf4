// Packs files the way LZ4 data is met in the wild, for the demo: each file
// becomes either one LZ4 frame at level 12 (liblz4's frame API, independent
// blocks of 4 MB, content checksum) or one sub-block chunk (level 12 through
// the program's own codec), alternately, with a few raw bytes between them.
// No database is written: zeridez-db add finds the streams itself.
//
//   sample_pack OUTPUT FILE...
#include <lz4frame.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Chunk.h"
#include "codec/Lz4Binding.h"
#include "codec/Setting.h"
#include "common/Process.h"
#include "LoadBeside.h"

using namespace zeridez;

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 3) {
        std::cerr << "usage: sample_pack OUTPUT FILE...\n";
        return 2;
    }
    if (!LoadLz4Beside("sample_pack")) return 1;
    std::ofstream Output(Arguments[1], std::ios::binary);
    TMemoryStream Buffer;
    int Frames = 0, Runs = 0;
    for (int I = 2; I < ArgumentCount; ++I) {
        std::ifstream File(Arguments[I], std::ios::binary);
        const std::string Content((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        if (Content.empty()) continue;
        // Raw bytes between the streams, as an archive's headers would stand.
        const std::string Header = "FILE " + std::string(Arguments[I]) + "\n";
        Output.write(Header.data(), static_cast<std::streamsize>(Header.size()));
        if ((Frames + Runs) % 2 == 0 || Content.size() > 0x7FFF0000) {
            LZ4F_preferences_t Preferences{};
            Preferences.compressionLevel = 12;
            Preferences.frameInfo.blockSizeID = LZ4F_max4MB;
            Preferences.frameInfo.blockMode = LZ4F_blockIndependent;
            Preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
            std::vector<char> Frame(LZ4F_compressFrameBound(Content.size(), &Preferences));
            const size_t Made =
                LZ4F_compressFrame(Frame.data(), Frame.size(), Content.data(), Content.size(), &Preferences);
            if (LZ4F_isError(Made)) {
                std::cerr << "sample_pack: " << LZ4F_getErrorName(Made) << "\n";
                return 1;
            }
            Output.write(Frame.data(), static_cast<std::streamsize>(Made));
            ++Frames;
        } else {
            const TChunkResult Chunk = CompressSubBlocks(reinterpret_cast<const uint8_t*>(Content.data()),
                                                         static_cast<int32_t>(Content.size()), Buffer);
            Output.write(reinterpret_cast<const char*>(Buffer.Memory()), Chunk.PackedSize);
            ++Runs;
        }
    }
    Output.close();
    if (!Output) {
        std::cerr << "sample_pack: cannot write " << Arguments[1] << "\n";
        return 1;
    }
    std::cout << Frames << " frames, " << Runs << " sub-block chunks\n";
    return 0;
}
