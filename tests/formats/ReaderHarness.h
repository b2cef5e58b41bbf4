// What the readers' tests share: a file's streams found and decided as `add`
// finds and decides them, checks of what the chunks hold, and images that a
// file system's own tool makes of a generated tree.
#pragma once

#include <gtest/gtest.h>

#include <lz4.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dbtool/DecideChunks.h"
#include "dbtool/FileStreams.h"
#include "formats/FoundStream.h"
#include "support/Fixture.h"

namespace zeridez::formats_test {

// With OnRequest also the formats searched on request (add --raw-blocks).
inline std::vector<TFoundStream> FindAndDecide(const fixture::TBytes& File, bool OnRequest = false) {
    std::vector<TFoundStream> Streams =
        dbtool::FindFileStreams(File.data(), static_cast<int64_t>(File.size()), {}, OnRequest).Streams;
    dbtool::DecideChunks(File.data(), Streams, 4);
    return Streams;
}

inline size_t CountFate(const TFoundStream& Stream, TChunkFate Fate) {
    size_t Count = 0;
    for (const TFoundChunk& Chunk : Stream.Chunks) Count += Chunk.Fate == Fate;
    return Count;
}

// A kept plain block must decode, with liblz4 directly, to exactly Expected.
inline void ExpectBlockDecodesTo(const fixture::TBytes& File, const TFoundChunk& Chunk,
                                 const fixture::TBytes& Expected) {
    ASSERT_EQ(Chunk.UnpackedSize, static_cast<int32_t>(Expected.size()));
    fixture::TBytes Plain(Expected.size() + 16);
    const int Made =
        LZ4_decompress_safe(reinterpret_cast<const char*>(File.data() + Chunk.Offset),
                            reinterpret_cast<char*>(Plain.data()), Chunk.PackedSize, static_cast<int>(Plain.size()));
    ASSERT_EQ(Made, static_cast<int>(Expected.size()));
    Plain.resize(Expected.size());
    EXPECT_TRUE(Plain == Expected);
}

// A file of a generated tree: its name below the tree and its bytes.
struct TTreeFile {
    std::string Name;
    fixture::TBytes Bytes;
    bool Duplicate = false;  // the same bytes as a file before it
};

// The fixture of a reader's tests on the images that a file system's own
// tool makes of a generated tree.  The tree and the images lie in a
// temporary directory of the test's own, each image beside the tree, never
// in it (where it would be part of the next image).
class TToolImageTest : public ::testing::Test {
protected:
    // Tool is the program's name on the PATH; Files are the tree's, beside
    // a link "link" to its small.txt.
    TToolImageTest(std::string Tool, std::vector<TTreeFile> Files) : FTool(std::move(Tool)), FFiles(std::move(Files)) {}

    void SetUp() override {
        // Without the tool (scripts/deps.sh installs it) the tests fail.
        const std::string Probe = "command -v " + FTool + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(Probe.c_str()), 0) << FTool << " is not installed (scripts/deps.sh installs it)";
        for (const TTreeFile& File : FFiles) {
            std::filesystem::create_directories(std::filesystem::path(Tree() + "/" + File.Name).parent_path());
            fixture::WriteFile(Tree() + "/" + File.Name, File.Bytes);
        }
        std::filesystem::create_symlink("small.txt", Tree() + "/link");
    }

    std::string Tree() const { return FWork.Path() + "/tree"; }
    // Where the image Name goes.
    std::string ImagePath(const std::string& Name) const { return FWork.Path() + "/" + Name; }

    // The image that the tool, run with Arguments (each one word of its
    // command line), writes at Path.  The tool's output goes to a log beside
    // it, which a failure shows; the test fails if the tool does.
    fixture::TBytes ToolImage(const std::vector<std::string>& Arguments, const std::string& Path) const {
        const std::string Log = Path + ".log";
        std::string Command = FTool;
        for (const std::string& Argument : Arguments) Command += " '" + Argument + "'";
        Command += " > '" + Log + "' 2>&1";
        EXPECT_EQ(std::system(Command.c_str()), 0) << Command << "\n" << fixture::Text(ReadBytes(Log));
        return ReadBytes(Path);
    }

private:
    static fixture::TBytes ReadBytes(const std::string& Path) {
        std::ifstream File(Path, std::ios::binary);
        return fixture::TBytes(std::istreambuf_iterator<char>(File), {});
    }

    std::string FTool;
    std::vector<TTreeFile> FFiles;
    fixture::TTempDirectory FWork;
};

}  // namespace zeridez::formats_test
