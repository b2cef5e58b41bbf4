// Arbitrary database files through the loader and then the encoder.  The
// input is cut at `Separator` into up to `MostFiles` files; each piece's first
// byte picks a name from `Names` (database files of each kind and files the
// loader must pass over, at the top or in subdirectories), the rest is the
// file's bytes.  Whatever they hold:
//
// - loading either fails with one of the program's own errors or gives one
//   stream per database file, each `.zlm` one holding exactly its file's
//   signature and whole records, as this target reads the file format itself
//   (the signature's 512 bytes, then 13-byte records of three 32-bit
//   little-endian fields and the type byte, a shorter tail ignored);
// - the files' bytes, encoded with that database (so that every signature is
//   found and its records, however wrong, are walked over bytes that are
//   there), decode to the same bytes again.
//
// A new kind of database file is one more line in `Names`.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "common/Errors.h"
#include "database/Database.h"
#include "support/Bytes.h"

namespace {

using namespace zeridez;
namespace fs = std::filesystem;

constexpr char Separator[] = "\nZF\n";
constexpr size_t MostFiles = 8;

struct TName {
    const char* Pattern;  // "%" stands for the piece's index, which keeps names apart
    bool Zlm;             // a `.zlm` file, whose loaded stream is checked byte for byte
    bool Database;        // the loader takes it as a database file
};

constexpr TName Names[] = {
    {"%.zlm", true, true},           // at the top
    {"sub/%.zlm", true, true},       // in a subdirectory
    {"%.zlm.old", true, true},       // the mark inside the name
    {"a.zlm/%", true, true},         // the mark in the directory's name
    {"%.bin", false, false},         // no mark
    {"%.ZLM", false, false},         // the mark in another case
    {"sub/deeper/%", false, false},  // no mark, two levels down
    {"%.zl", false, false},          // a mark cut short
    {"%.zlx", false, true},          // the other kind
};

std::string NameOf(const TName& Name, size_t Index) {
    std::string Path = Name.Pattern;
    Path.replace(Path.find('%'), 1, std::to_string(Index));
    return Path;
}

// The `.zlm` file format read here, apart from the loader's own decoder and
// its constants.
constexpr size_t SignatureBytes = 512;
constexpr size_t RecordBytes = 13;

std::vector<TChunkRecord> RecordsOf(const fuzz::TBytes& File) {
    std::vector<TChunkRecord> Records;
    if (File.size() < SignatureBytes) return Records;
    for (size_t At = SignatureBytes; File.size() - At >= RecordBytes; At += RecordBytes) {
        const uint8_t* Record = File.data() + At;
        Records.push_back({fixture::LoadLittle32(Record), fixture::LoadLittle32(Record + 4),
                           fixture::LoadLittle32(Record + 8), Record[12]});
    }
    return Records;
}

struct TFile {
    std::string Path;
    const TName* Name;
    fuzz::TBytes Bytes;
};

std::vector<TFile> Split(const uint8_t* Data, size_t Size, const std::string& Root) {
    std::vector<TFile> Files;
    const uint8_t* End = Data + Size;
    const size_t SeparatorSize = std::strlen(Separator);
    for (const uint8_t* At = Data; At < End && Files.size() < MostFiles;) {
        const uint8_t* Next = std::search(At, End, Separator, Separator + SeparatorSize);
        if (Next > At) {  // an empty piece has no name byte and makes no file
            const TName& Name = Names[*At % std::size(Names)];
            Files.push_back({Root + "/" + NameOf(Name, Files.size()), &Name, fuzz::TBytes(At + 1, Next)});
        }
        At = Next == End ? End : Next + SeparatorSize;
    }
    return Files;
}

// One directory per process, emptied for every input.
const std::string& Scratch() {
    static fixture::TTempDirectory* Directory = new fixture::TTempDirectory();  // lives as long as the fuzzer
    return Directory->Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    fuzz::PrepareProcessOnce();
    const std::string Root = Scratch() + "/db";
    fs::remove_all(Root);
    const std::vector<TFile> Files = Split(Data, Size, Root);
    for (const TFile& File : Files) {
        fs::create_directories(fs::path(File.Path).parent_path());
        fixture::WriteFile(File.Path, File.Bytes);
    }

    TDatabase Database;
    try {
        Database = LoadDatabase(Root);
    } catch (const EZeridez&) {
        // Only a `.zlm` file shorter than its signature may stop the load.
        if (std::none_of(Files.begin(), Files.end(), [](const TFile& File) {
                return File.Name->Zlm && File.Bytes.size() < static_cast<size_t>(SignatureSize);
            }))
            std::abort();
        return 0;
    }
    const std::vector<std::string> Listed = ListDatabaseFiles(Root);
    const auto Wanted = static_cast<size_t>(
        std::count_if(Files.begin(), Files.end(), [](const TFile& File) { return File.Name->Database; }));
    if (Listed.size() != Wanted || Database.size() != Wanted) std::abort();
    for (const TFile& File : Files) {
        if (!File.Name->Zlm) continue;
        const auto Place = std::find(Listed.begin(), Listed.end(), File.Path);
        if (Place == Listed.end()) std::abort();
        const TDatabaseStream& Stream = Database[static_cast<size_t>(Place - Listed.begin())];
        if (!std::equal(Stream.Signature, Stream.Signature + SignatureSize, File.Bytes.begin())) std::abort();
        if (Stream.Chunks != RecordsOf(File.Bytes)) std::abort();
    }

    fuzz::TBytes Input;
    for (const TFile& File : Files) Input.insert(Input.end(), File.Bytes.begin(), File.Bytes.end());
    const fuzz::TOutcome Encoded = fuzz::RunEncode(Input, 1, Root);
    if (Encoded.Failed) std::abort();
    const fuzz::TOutcome Decoded = fuzz::RunDecode(Encoded.Output.data(), Encoded.Output.size(), 1);
    if (Decoded.Failed || Decoded.Output != Input) std::abort();
    return 0;
}
