// Runs a fuzz target once on every file named on the command line, and on
// every file in a named directory, in byte order of their paths: the corpora
// replayed without libFuzzer, for a coverage build.
//
//   fuzz_TARGET PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int ArgumentCount, char** Arguments) {
    namespace fs = std::filesystem;
    std::vector<std::string> Inputs;
    for (int I = 1; I < ArgumentCount; ++I) {
        if (fs::is_directory(Arguments[I])) {
            for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Arguments[I]))
                if (Entry.is_regular_file()) Inputs.push_back(Entry.path().string());
        } else {
            Inputs.push_back(Arguments[I]);
        }
    }
    std::sort(Inputs.begin(), Inputs.end());
    for (const std::string& Path : Inputs) {
        std::ifstream File(Path, std::ios::binary);
        const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(File), {}};
        LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    }
    std::printf("%zu inputs\n", Inputs.size());
    return 0;
}
