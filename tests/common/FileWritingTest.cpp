// Making directories and writing files atomically: like mkdir -p, a whole
// file or none, and each failure naming its path and reason.
#include "common/FileWriting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include "common/Errors.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;

// Gives the message of the EZeridez that the call throws, or an empty string when it returns, so
// comparing with "" checks for success and prints the reason otherwise. Any other exception type
// passes through and fails the test.
std::string Failure(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EZeridez& Error) {
        return Error.what();
    }
    return "";
}

TEST(FileWriting, MakesEveryMissingDirectoryOrSaysWhichCannotBe) {
    fixture::TTempDirectory Root;
    // The order matters: the first path makes a, b and c despite doubled and trailing slashes, the
    // second finds them all there, and the third adds only d.
    for (const std::string& Path : {Root.Path() + "/a/b//c/", Root.Path() + "/a/b/c", Root.Path() + "/a/d"}) {
        EXPECT_EQ(Failure([&] { MakeDirectories(Path); }), "") << Path;
        EXPECT_TRUE(fs::is_directory(Path)) << Path;
    }
    fixture::WriteFile(Root.Path() + "/file", {1});
    // The message names the component that blocks the way, not the longer path asked for.
    EXPECT_EQ(Failure([&] { MakeDirectories(Root.Path() + "/file/x"); }),
              "cannot create directory " + Root.Path() + "/file: Not a directory");
    EXPECT_EQ(Failure([&] { MakeDirectories(Root.Path() + "/file"); }),
              "cannot create directory " + Root.Path() + "/file: Not a directory");
}

TEST(FileWriting, WritesAWholeFileOrNone) {
    fixture::TTempDirectory Root;
    const std::string Final = Root.Path() + "/out";
    const std::vector<uint8_t> Bytes = fixture::Incompressible(5000, 61);
    // Two old bytes stand at the target, so the comparison below also proves they are replaced.
    fixture::WriteFile(Final, {9, 9});
    EXPECT_EQ(Failure([&] { WriteFileAtomically(Root.Path(), Final, Bytes); }), "");
    std::ifstream File(Final, std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {}) == Bytes);
    // A directory in the way of the rename: nothing is left of the attempt.
    fs::create_directories(Root.Path() + "/taken/inside");
    EXPECT_EQ(Failure([&] { WriteFileAtomically(Root.Path(), Root.Path() + "/taken", Bytes); }),
              "cannot write " + Root.Path() + "/taken: Is a directory");
    // This fails before any rename, so the message names the directory, not the target.
    EXPECT_EQ(Failure([&] { WriteFileAtomically(Root.Path() + "/none", Root.Path() + "/none/x", Bytes); }),
              "cannot create a file in " + Root.Path() + "/none: No such file or directory");
    size_t Files = 0;
    for (const auto& Entry : fs::directory_iterator(Root.Path())) {
        // rfind from position 0 can match only at the start of the name.
        EXPECT_EQ(Entry.path().filename().string().rfind(PartialFilePrefix, 0), std::string::npos) << Entry.path();
        ++Files;
    }
    // Just "out" and "taken": the iterator does not descend, so "inside" is not counted.
    EXPECT_EQ(Files, 2u);
}

}  // namespace
}  // namespace zeridez
