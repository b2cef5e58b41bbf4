// Naming and writing database files: the name is the bytes' digest and their
// kind, the same bytes are written once, and a different file of the name is
// never written over.
#include "database/DatabaseWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/Errors.h"
#include "support/Fixture.h"

namespace zeridez {
namespace {

namespace fs = std::filesystem;

TEST(DatabaseWriter, NamesAFileAfterItsBytesAndKind) {
    // SHA-256("abc"), the first 32 hex digits.
    const std::vector<uint8_t> Abc = {'a', 'b', 'c'};
    EXPECT_EQ(StreamFileName(Abc), "ba7816bf8f01cfea414140de5dae2223.zlm");
    EXPECT_EQ(StreamFileName(Abc, EDatabaseKind::Zlx), "ba7816bf8f01cfea414140de5dae2223.zlx");
}

TEST(DatabaseWriter, WritesTheSameBytesOnceAndNothingOverAnotherFile) {
    fixture::TTempDirectory Root;
    const std::vector<uint8_t> Signature = fixture::Incompressible(SignatureSize, 60);
    const std::vector<uint8_t> Bytes = EncodeDatabaseFile(Signature.data(), {{0, 100, 50, 2}});
    const TWrittenFile First = WriteStreamFile(Root.Path(), EDatabaseKind::Zlm, Bytes);
    EXPECT_EQ(First.Path, Root.Path() + "/" + StreamFileName(Bytes));
    EXPECT_TRUE(First.Made);
    std::ifstream File(First.Path, std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {}) == Bytes);
    const TWrittenFile Again = WriteStreamFile(Root.Path(), EDatabaseKind::Zlm, Bytes);
    EXPECT_EQ(Again.Path, First.Path);
    EXPECT_FALSE(Again.Made);
    // Something else under the name the bytes would get.
    const std::vector<uint8_t> Other = EncodeZlxFile(0, Signature.data(), {});
    const std::string Taken = Root.Path() + "/" + StreamFileName(Other, EDatabaseKind::Zlx);
    for (const bool AsDirectory : {false, true}) {
        if (AsDirectory) {
            fs::remove(Taken);
            fs::create_directory(Taken);
        } else {
            fixture::WriteFile(Taken, Bytes);
        }
        try {
            WriteStreamFile(Root.Path(), EDatabaseKind::Zlx, Other);
            ADD_FAILURE() << "written over";
        } catch (const EZeridez& Error) {
            EXPECT_EQ(Error.what(), "cannot write " + Taken + ": a different file of that name is in the way");
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Root.Path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace zeridez
