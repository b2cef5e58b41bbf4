// The database index on made-up streams: bytes that need not be LZ4 (the
// index never decodes), records chosen to part where each case needs.  Each
// case places its inputs in turn and then replays the encoder's search on
// every input: the first signature found at or after the scan position is
// followed through its records, the search resumes where the last one ends,
// and each database stream is used once.  Every record of an input that
// such a walk meets is one it keeps: met exactly, or where only the plain
// size differs, under a `.zlx` plain block record at least as large, or
// under any sub-block chunk record (whose size is a hint in either kind).
#include "dbtool/DatabaseIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/DatabaseReader.h"
#include "support/Fixture.h"

namespace zeridez::dbtool {
namespace {

using fixture::TBytes;

struct TInput {
    TBytes Bytes;
    std::vector<TChunkRecord> Records;  // from the stream's start, which is byte 0
    std::string Path = {};
};

TChunkRecord Chunk(int32_t Start, int32_t Packed, int32_t Unpacked = 4000) { return {Start, Unpacked, Packed, 2}; }
TChunkRecord SubBlocks(int32_t Start, int32_t Packed, int32_t Unpacked) { return {Start, Unpacked, Packed, 1}; }

// First bytes of Base, then other bytes from From on.
TBytes PartingAt(const TBytes& Base, size_t From, uint32_t Seed) {
    TBytes Bytes = fixture::Incompressible(Base.size(), Seed);
    std::copy(Base.begin(), Base.begin() + static_cast<std::ptrdiff_t>(From), Bytes.begin());
    return Bytes;
}

TNewStream StreamOf(const TInput& Input) {
    struct stat Status {};
    EXPECT_EQ(::stat(Input.Path.c_str(), &Status), 0);
    const int64_t Modified = static_cast<int64_t>(Status.st_mtim.tv_sec) * 1000000000 + Status.st_mtim.tv_nsec;
    return {Input.Bytes.data(),
            static_cast<int64_t>(Input.Bytes.size()),
            0,
            Input.Records,
            {{Input.Path, 0, static_cast<int64_t>(Input.Bytes.size()), Modified}}};
}

// How many of Input's records the encoder keeps with the database in
// Directory, as the comment at the top says.
size_t Kept(const std::string& Directory, const TInput& Input) {
    std::map<std::string, TDatabaseFile> Database;
    for (const std::string& Path : ListDatabaseFiles(Directory)) {
        TDatabaseFile File = ReadDatabaseFile(Path);
        Database[File.Signature] = std::move(File);
    }
    const auto Serves = [&](const TChunkRecord& R, int64_t At, EDatabaseKind Kind) {
        return std::count_if(Input.Records.begin(), Input.Records.end(), [&](const TChunkRecord& Own) {
            if (Own.StartOffset != At + R.StartOffset || Own.PackedSize != R.PackedSize || Own.ChunkType != R.ChunkType)
                return false;
            return Own.UnpackedSize == R.UnpackedSize || R.ChunkType == 1 ||
                   (Kind == EDatabaseKind::Zlx && Own.UnpackedSize <= R.UnpackedSize);
        });
    };
    std::set<std::string> Used;
    size_t Count = 0;
    for (size_t At = 0; At + SignatureSize <= Input.Bytes.size();) {
        const std::string Signature(reinterpret_cast<const char*>(Input.Bytes.data() + At), SignatureSize);
        const auto Found = Database.find(Signature);
        if (Found == Database.end() || !Used.insert(Signature).second) {
            ++At;
            continue;
        }
        const TDatabaseFile& File = Found->second;
        for (const TChunkRecord& R : File.Records)
            Count += static_cast<size_t>(Serves(R, static_cast<int64_t>(At), File.Kind));
        At += static_cast<size_t>(File.Records.back().StartOffset + File.Records.back().PackedSize);
    }
    return Count;
}

TEST(DatabaseIndex, EveryInputKeepsItsChunks) {
    const TBytes A = fixture::Incompressible(8000, 1);
    const TBytes B = PartingAt(A, 2000, 2);
    const TBytes C = PartingAt(B, 3000, 3);
    const TBytes D = PartingAt(A, 600, 4);
    struct TCase {
        const char* Name;
        std::vector<TInput> Inputs;
        std::vector<size_t> Keeps;
        size_t Files;
        std::vector<int64_t> Lost;    // as add reports it
        std::vector<int64_t> Merged;  // as add reports it
    };
    const std::vector<TCase> Cases = {
        {"the same stream twice",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000)}}, {A, {Chunk(0, 1000), Chunk(1000, 1000)}}},
         {2, 2},
         1,
         {0, 0},
         {0, 0}},
        {"two chunks in common",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1500)}},
          {B, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1200), Chunk(3200, 900)}}},
         {3, 4},
         3,
         {0, 0},
         {0, 0}},
        // A third version shares more with the second than with the first:
        // the second's own part is cut again, from its file.
        {"a cut of a cut",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1500)}},
          {B, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1000), Chunk(3000, 1000)}},
          {C, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1000), Chunk(3000, 700), Chunk(3700, 1000)}}},
         {3, 4, 5},
         5,
         {0, 0, 0},
         {0, 0, 0}},
        // One signature, no record in common: the first stream keeps its
        // first chunk, the second loses its own, and both go on from there.
        {"the first chunks differ",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000)}}, {D, {Chunk(0, 1200), Chunk(1200, 800), Chunk(2000, 500)}}},
         {2, 2},
         3,
         {0, 1},
         {0, 0}},
        // One record serves blocks that differ only in their plain size: the
        // larger, as a bound.
        {"one block, another plain size",
         {{A, {Chunk(0, 1000)}}, {A, {Chunk(0, 1000, 3900)}}},
         {1, 1},
         1,
         {0, 0},
         {0, 1}},
        {"one block, another plain size, the larger second",
         {{A, {Chunk(0, 1000, 3900)}}, {A, {Chunk(0, 1000)}}},
         {1, 1},
         1,
         {0, 0},
         {0, 1}},
        {"another plain size, then each its own",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1500)}},
          {B, {Chunk(0, 1000), Chunk(1000, 1000, 4400), Chunk(2000, 1200), Chunk(3200, 900)}}},
         {3, 4},
         3,
         {0, 0},
         {0, 1}},
        {"the shorter one has another plain size",
         {{A, {Chunk(0, 1000), Chunk(1000, 1000)}}, {A, {Chunk(0, 1000, 5000)}}},
         {2, 1},
         2,
         {0, 0},
         {0, 1}},
        {"three streams, three plain sizes",
         {{A, {Chunk(0, 1000, 3000)}}, {A, {Chunk(0, 1000, 5000)}}, {A, {Chunk(0, 1000)}}},
         {1, 1, 1},
         1,
         {0, 0, 0},
         {0, 1, 1}},
        {"a sub-block chunk of another plain size",
         {{A, {SubBlocks(0, 1000, 4000)}}, {A, {SubBlocks(0, 1000, 4100)}}},
         {1, 1},
         1,
         {0, 0},
         {0, 1}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fixture::TTempDirectory Directory;
        const std::string Database = Directory.Path() + "/db";
        ASSERT_EQ(::mkdir(Database.c_str(), 0777), 0);
        std::vector<TInput> Inputs = Case.Inputs;
        for (size_t I = 0; I < Inputs.size(); ++I) {
            Inputs[I].Path = Directory.Path() + "/input" + std::to_string(I);
            fixture::WriteFile(Inputs[I].Path, Inputs[I].Bytes);
        }
        {
            TDatabaseIndex Index(Database);
            for (size_t I = 0; I < Inputs.size(); ++I) {
                const TPlacement Placed = Index.Place(StreamOf(Inputs[I]));
                EXPECT_EQ(Placed.Lost, Case.Lost[I]) << "input " << I;
                EXPECT_EQ(Placed.Merged, Case.Merged[I]) << "input " << I;
            }
        }
        std::set<std::string> Signatures;
        const std::vector<std::string> Files = ListDatabaseFiles(Database);
        for (const std::string& Path : Files)
            EXPECT_TRUE(Signatures.insert(ReadDatabaseFile(Path).Signature).second) << Path << " shares a signature";
        EXPECT_EQ(Files.size(), Case.Files);
        for (size_t I = 0; I < Inputs.size(); ++I) EXPECT_EQ(Kept(Database, Inputs[I]), Case.Keeps[I]) << "input " << I;
        // Placing all again changes nothing.
        const size_t Before = Files.size();
        TDatabaseIndex Again(Database);
        for (const TInput& Input : Inputs) {
            const TPlacement Placed = Again.Place(StreamOf(Input));
            EXPECT_EQ(Placed.Written, 0);
            EXPECT_TRUE(Placed.Notes.empty()) << Placed.Notes.front();
        }
        EXPECT_EQ(ListDatabaseFiles(Database).size(), Before);
    }
}

// A file of the earlier layout is never replaced, even with its input at
// hand: the new stream is written beside it and add says so.
TEST(DatabaseIndex, AFileAddDidNotNameStays) {
    fixture::TTempDirectory Directory;
    const std::string Database = Directory.Path() + "/db";
    ASSERT_EQ(::mkdir(Database.c_str(), 0777), 0);
    const TBytes A = fixture::Incompressible(8000, 5);
    TInput Old{A, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1500)}, Directory.Path() + "/v1"};
    TInput New{PartingAt(A, 2000, 6), {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 900)}, Directory.Path() + "/v2"};
    fixture::WriteFile(Old.Path, Old.Bytes);
    fixture::WriteFile(New.Path, New.Bytes);
    const std::string Earlier = Database + "/v1/0000000000000000.zlm";
    ASSERT_EQ(::mkdir((Database + "/v1").c_str(), 0777), 0);
    const std::vector<uint8_t> Bytes = EncodeDatabaseFile(A.data(), Old.Records);
    fixture::WriteFile(Earlier, TBytes(Bytes.begin(), Bytes.end()));
    TDatabaseIndex(Database).Place(StreamOf(Old));  // its sidecar only
    const TPlacement Placed = TDatabaseIndex(Database).Place(StreamOf(New));
    ASSERT_EQ(Placed.Notes.size(), 1u);
    EXPECT_NE(Placed.Notes[0].find("has the signature of " + Earlier + " (from " + Old.Path +
                                   " at 0x0), a file that add did not name"),
              std::string::npos)
        << Placed.Notes[0];
    EXPECT_EQ(Placed.Written, 1);
    EXPECT_EQ(ListDatabaseFiles(Database).size(), 2u);
    EXPECT_EQ(ReadDatabaseFile(Earlier).Records, Old.Records);
    // Placed again, each: the two stay side by side, and nothing more is said.
    for (const TInput& Input : {Old, New}) {
        const TPlacement Again = TDatabaseIndex(Database).Place(StreamOf(Input));
        EXPECT_EQ(Again.Written, 0);
        EXPECT_TRUE(Again.Notes.empty()) << Again.Notes.front();
    }
    EXPECT_EQ(ListDatabaseFiles(Database).size(), 2u);
}

// The database files below Directory by name, with their bytes.
std::map<std::string, TBytes> DatabaseBytes(const std::string& Directory) {
    std::map<std::string, TBytes> Files;
    for (const std::string& Path : ListDatabaseFiles(Directory)) {
        std::ifstream File(Path, std::ios::binary);
        Files[Path.substr(Directory.size())] = TBytes(std::istreambuf_iterator<char>(File), {});
    }
    return Files;
}

// Streams of one signature side by side, as two indexes that each read the
// database before the other wrote leave them: the next placing of a stream of
// that signature places the other again, and the database is then the one
// that placing the two in turn gives, in one order or the other.  A stream
// whose input is gone stays where it is.
TEST(DatabaseIndex, StreamsOfOneSignatureSideBySideAreMerged) {
    const TBytes A = fixture::Incompressible(8000, 7);
    struct TCase {
        const char* Name;
        bool InputsThere;
    };
    for (const TCase Case : {TCase{"their inputs at hand", true}, TCase{"an input gone", false}}) {
        SCOPED_TRACE(Case.Name);
        fixture::TTempDirectory Directory;
        std::vector<TInput> Inputs = {{A, {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1500)}},
                                      {PartingAt(A, 2000, 8), {Chunk(0, 1000), Chunk(1000, 1000), Chunk(2000, 1200)}}};
        for (size_t I = 0; I < Inputs.size(); ++I) {
            Inputs[I].Path = Directory.Path() + "/input" + std::to_string(I);
            fixture::WriteFile(Inputs[I].Path, Inputs[I].Bytes);
        }
        std::vector<std::map<std::string, TBytes>> InTurn;
        for (const std::vector<size_t>& Order : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
            const std::string Database = Directory.Path() + "/in-turn" + std::to_string(InTurn.size());
            ASSERT_EQ(::mkdir(Database.c_str(), 0777), 0);
            for (const size_t I : Order) TDatabaseIndex(Database).Place(StreamOf(Inputs[I]));
            InTurn.push_back(DatabaseBytes(Database));
        }
        const std::string Database = Directory.Path() + "/db";
        ASSERT_EQ(::mkdir(Database.c_str(), 0777), 0);
        {
            TDatabaseIndex Each(Database);
            TDatabaseIndex Other(Database);
            Each.Place(StreamOf(Inputs[0]));
            Other.Place(StreamOf(Inputs[1]));
        }
        ASSERT_EQ(ListDatabaseFiles(Database).size(), 2u);
        const std::map<std::string, TBytes> SideBySide = DatabaseBytes(Database);
        TInput Placing = Inputs[0];
        if (!Case.InputsThere) {
            // The same bytes from elsewhere: the streams there cannot be read again.
            Placing.Path += ".copy";
            fixture::WriteFile(Placing.Path, Placing.Bytes);
            for (const TInput& Input : Inputs) ::unlink(Input.Path.c_str());
        }
        TDatabaseIndex Index(Database);
        const TPlacement Placed = Index.Place(StreamOf(Placing));
        if (!Case.InputsThere) {
            EXPECT_TRUE(DatabaseBytes(Database) == SideBySide);
            continue;
        }
        ASSERT_FALSE(Placed.Notes.empty());
        EXPECT_NE(Placed.Notes.front().find(" shares its signature with "), std::string::npos) << Placed.Notes.front();
        const std::map<std::string, TBytes> Merged = DatabaseBytes(Database);
        EXPECT_TRUE(Merged == InTurn[0] || Merged == InTurn[1]) << Merged.size() << " files";
        for (const TInput& Input : Inputs) EXPECT_EQ(Kept(Database, Input), Input.Records.size());
        // Merged once: placing both again changes nothing.
        TDatabaseIndex Again(Database);
        for (const TInput& Input : Inputs) EXPECT_EQ(Again.Place(StreamOf(Input)).Written, 0);
        EXPECT_TRUE(DatabaseBytes(Database) == Merged);
    }
}

}  // namespace
}  // namespace zeridez::dbtool
