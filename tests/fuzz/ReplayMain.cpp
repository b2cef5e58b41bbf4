// Runs a fuzz target once on every file named on the command line, and on
// every file in a named directory, in byte order of their paths: the corpora
// replayed without libFuzzer, for a coverage build and the test suite.  A
// path that is neither a file nor a folder stops the replay with exit status
// 1 before any input runs, and so does a file that cannot be opened when its
// turn comes: a missing corpus is an error, never an empty run.
//
//   fuzz_TARGET PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int ArgumentCount, char** Arguments) {
    namespace fs = std::filesystem;
    std::vector<std::string> Inputs;
    for (int I = 1; I < ArgumentCount; ++I) {
        std::error_code Error;
        if (fs::is_directory(Arguments[I], Error)) {
            for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Arguments[I]))
                if (Entry.is_regular_file()) Inputs.push_back(Entry.path().string());
        } else if (fs::is_regular_file(Arguments[I], Error)) {
            Inputs.push_back(Arguments[I]);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", Arguments[I]);
            return 1;
        }
    }
    std::sort(Inputs.begin(), Inputs.end());
    for (const std::string& Path : Inputs) {
        std::ifstream File(Path, std::ios::binary);
        if (!File.is_open()) {
            std::fprintf(stderr, "%s: cannot be read\n", Path.c_str());
            return 1;
        }
        const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(File), {}};
        LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    }
    std::printf("%zu inputs\n", Inputs.size());
    return 0;
}
