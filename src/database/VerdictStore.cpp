// Reading checks the whole file before anything of it is used, so a store
// damaged anywhere (cut short, a flipped byte, another file under its name)
// is one fault and no entry of it is trusted.
#include "database/VerdictStore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/LittleEndian.h"
#include "database/Database.h"

namespace zeridez {

namespace {

namespace fs = std::filesystem;

// Offsets into the header: three magic bytes and the version byte at 3 put the identity at 4, its
// 32 bytes put the count at 36, and the count's 8 bytes end the header at VerdictHeaderSize, 44.
constexpr uint8_t Magic[3] = {'Z', 'L', 'V'};
constexpr size_t IdentityAt = 4;
constexpr size_t CountAt = 36;
constexpr size_t TrailerSize = 32;

// Reads VerdictEntrySize bytes without checking a length, so the caller must know that a whole
// entry lies at Bytes. The fields are packed with no padding: 32 + 1 + 4 + 4 + 1 = 42.
TVerdict DecodeEntry(const uint8_t* Bytes) {
    TVerdict Entry;
    std::memcpy(Entry.Digest.data(), Bytes, Entry.Digest.size());
    Entry.Type = Bytes[32];
    Entry.PackedSize = LoadLittle<int32_t>(Bytes + 33);
    Entry.UnpackedSize = LoadLittle<int32_t>(Bytes + 37);
    Entry.Verdict = Bytes[41];
    return Entry;
}

// The offsets here must stay the same as those in DecodeEntry; changing either one changes the
// file format.
void EncodeEntry(const TVerdict& Entry, uint8_t* Bytes) {
    std::memcpy(Bytes, Entry.Digest.data(), Entry.Digest.size());
    Bytes[32] = Entry.Type;
    StoreLittle<int32_t>(Bytes + 33, Entry.PackedSize);
    StoreLittle<int32_t>(Bytes + 37, Entry.UnpackedSize);
    Bytes[41] = Entry.Verdict;
}

// Why Bytes are not a sound store file; empty if they are.  Entries are
// filled in only for a sound one.
std::string Judge(const std::vector<uint8_t>& Bytes, TSha256& Identity, std::vector<TVerdict>& Entries) {
    // Must come first: the reads below rely on a full header, and the subtraction that gives Body
    // would wrap around on a shorter file.
    if (Bytes.size() < VerdictHeaderSize + TrailerSize) return "shorter than a store";
    if (std::memcmp(Bytes.data(), Magic, sizeof Magic) != 0) return "not a verdict store";
    if (Bytes[3] != VerdictStoreVersion) return "store version " + std::to_string(Bytes[3]) + ", not known";
    const auto Count = LoadLittle<uint64_t>(Bytes.data() + CountAt);
    const size_t Body = Bytes.size() - VerdictHeaderSize - TrailerSize;
    // A file of 160 bytes has a Body of 160 - 44 - 32 = 84, so its count must be 2. Dividing Body,
    // rather than multiplying Count, keeps a huge count from overflowing into a match, and bounds
    // the reserve below.
    if (Body % VerdictEntrySize != 0 || Count != Body / VerdictEntrySize)
        return "size does not match its count of entries";
    const size_t Signed = Bytes.size() - TrailerSize;
    if (Sha256(Bytes.data(), Signed) != *reinterpret_cast<const TSha256*>(Bytes.data() + Signed))
        return "damaged (its digest does not match)";
    std::memcpy(Identity.data(), Bytes.data() + IdentityAt, Identity.size());
    Entries.reserve(Count);
    for (size_t At = VerdictHeaderSize; At < Signed; At += VerdictEntrySize) {
        Entries.push_back(DecodeEntry(Bytes.data() + At));
        // Strictly ascending, so a repeated key is refused as well as a misplaced one. By now
        // Identity is already filled in, so callers must look at the fault first.
        if (Entries.size() > 1 && !(Entries[Entries.size() - 2] < Entries.back())) {
            Entries.clear();
            return "entries out of order";
        }
    }
    return {};
}

}  // namespace

// Verdict takes no part, so two entries that differ only in it count as equal. The order of the
// fields is also the order of entries in the file.
std::strong_ordering TVerdict::operator<=>(const TVerdict& Other) const {
    if (const auto Order = Digest <=> Other.Digest; Order != 0) return Order;
    if (const auto Order = Type <=> Other.Type; Order != 0) return Order;
    if (const auto Order = PackedSize <=> Other.PackedSize; Order != 0) return Order;
    return UnpackedSize <=> Other.UnpackedSize;
}

TVerdictStore::TVerdictStore(std::vector<TVerdict> Sorted) : Entries(std::move(Sorted)) {
    // Stable, so that of two entries of one key the first given stays.
    std::stable_sort(Entries.begin(), Entries.end());
    Entries.erase(std::unique(Entries.begin(), Entries.end()), Entries.end());
}

// lower_bound gives the first entry not below Key, which may be a different key or the end, hence
// both tests before the verdict is looked at.
bool TVerdictStore::HasKept(const TVerdict& Key) const {
    const auto Found = std::lower_bound(Entries.begin(), Entries.end(), Key);
    return Found != Entries.end() && *Found == Key && Found->Verdict == VerdictKept;
}

bool TVerdictStore::VouchesFor(const uint8_t* Packed, int32_t PackedSize, int32_t UnpackedSize, uint8_t Type) const {
    // A size of zero or less is refused before the cast to size_t, which would turn a negative one
    // into a huge length.
    if (Entries.empty() || PackedSize <= 0) return false;
    return HasKept({Sha256(Packed, static_cast<size_t>(PackedSize)), Type, PackedSize, UnpackedSize});
}

std::string VerdictStorePath(const std::string& Directory, const TSha256& Identity) {
    return (fs::path(Directory) / VerdictDirectoryName / (HexDigits(Identity, 2 * Identity.size()) + VerdictFileSuffix))
        .string();
}

bool HoldsVerdictStores(const std::string& Directory) {
    return !Directory.empty() && Directory.find(DatabaseFileMark) == std::string::npos;
}

std::vector<std::string> ListVerdictStores(const std::string& Directory) {
    std::vector<std::string> Paths;
    if (!HoldsVerdictStores(Directory)) return Paths;
    std::error_code Error;
    // A missing directory sets Error, so the loop is never entered and the list is empty; an error
    // midway ends the list with what was found so far.
    fs::directory_iterator Entries(fs::path(Directory) / VerdictDirectoryName, Error);
    for (const fs::directory_iterator End; !Error && Entries != End; Entries.increment(Error))
        if (Entries->path().filename().string().ends_with(VerdictFileSuffix)) Paths.push_back(Entries->path().string());
    // Directory iteration has no defined order.
    std::sort(Paths.begin(), Paths.end());
    return Paths;
}

TVerdictFile ReadVerdictFile(const std::string& Path) {
    TVerdictFile File;
    std::error_code Error;
    // Only a regular file: a FIFO under the name would block the read.
    if (!fs::is_regular_file(Path, Error)) {
        File.Fault = "not a regular file";
        return File;
    }
    const auto Size = fs::file_size(Path, Error);
    std::ifstream Stream(Path, std::ios::binary);
    if (Error || !Stream) {
        File.Fault = "cannot be read";
        return File;
    }
    // Tested before the buffer is allocated, so the file's size alone cannot demand more memory
    // than the limit.
    if (Size > MostVerdictFileSize) {
        File.Fault = "larger than a store can be";
        return File;
    }
    std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
    Stream.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Size));
    // A short count means the file shrank after its size was taken; a byte still left to read
    // means it grew.
    if (static_cast<uintmax_t>(Stream.gcount()) != Size || Stream.peek() != std::ifstream::traits_type::eof()) {
        File.Fault = "changed while it was read";
        return File;
    }
    std::vector<TVerdict> Entries;
    File.Fault = Judge(Bytes, File.Identity, Entries);
    // After a fault Entries is empty, and so is the store.
    File.Store = TVerdictStore(std::move(Entries));
    return File;
}

TVerdictStore LoadVerdictStore(const std::string& Directory, const TSha256& Identity) {
    if (!HoldsVerdictStores(Directory)) return {};
    TVerdictFile File = ReadVerdictFile(VerdictStorePath(Directory, Identity));
    // The identity inside is compared too, since a store copied or renamed to another identity's
    // name still has a matching digest.
    if (!File.Fault.empty() || File.Identity != Identity) return {};
    return std::move(File.Store);
}

std::vector<uint8_t> EncodeVerdictFile(const TSha256& Identity, const TVerdictStore& Store) {
    // Already sorted with each key once by the constructor, which is the order Judge demands on
    // reading. An empty store gives 44 + 32 = 76 bytes, the shortest file Judge accepts.
    const std::vector<TVerdict>& Entries = Store.All();
    std::vector<uint8_t> Bytes(VerdictHeaderSize + Entries.size() * VerdictEntrySize + TrailerSize);
    std::memcpy(Bytes.data(), Magic, sizeof Magic);
    Bytes[3] = VerdictStoreVersion;
    std::memcpy(Bytes.data() + IdentityAt, Identity.data(), Identity.size());
    StoreLittle<uint64_t>(Bytes.data() + CountAt, Entries.size());
    for (size_t I = 0; I < Entries.size(); ++I)
        EncodeEntry(Entries[I], Bytes.data() + VerdictHeaderSize + I * VerdictEntrySize);
    const size_t Signed = Bytes.size() - TrailerSize;
    // Computed last, once the header and all entries are in place, because it covers both.
    const TSha256 Digest = Sha256(Bytes.data(), Signed);
    std::memcpy(Bytes.data() + Signed, Digest.data(), Digest.size());
    return Bytes;
}

}  // namespace zeridez
