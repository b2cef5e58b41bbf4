// Reading checks the whole file before anything of it is used, so a store
// damaged anywhere (cut short, a flipped byte, another file under its name)
// is one fault and no entry of it is trusted.  The entries stay where the
// read put them: a lookup decodes the few it compares, so a store costs its
// file's size in memory and its load one read and one digest.
#include "database/VerdictStore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "common/LittleEndian.h"
#include "database/Database.h"

namespace zeridez {

namespace {

namespace fs = std::filesystem;

// In the header the magic fills bytes 0 to 2, the version byte 3, the identity 4 to 35 and the
// count 36 to 43, which makes the 44 of VerdictHeaderSize. The offsets from TypeAt on count from
// the start of an entry instead, whose first 32 bytes are the digest.
constexpr uint8_t Magic[3] = {'Z', 'L', 'V'};
constexpr size_t IdentityAt = 4;
constexpr size_t CountAt = 36;
constexpr size_t TypeAt = 32;
constexpr size_t PackedSizeAt = 33;
constexpr size_t UnpackedSizeAt = 37;
constexpr size_t VerdictAt = 41;
static_assert(VerdictAt + 1 == VerdictEntrySize);

// Bytes must point at VerdictEntrySize readable bytes. Entries are packed without padding, so the
// sizes lie at odd offsets (33 and 37) and go through LoadLittle rather than a struct laid over
// the buffer.
TVerdict DecodeEntry(const uint8_t* Bytes) {
    TVerdict Entry;
    std::memcpy(Entry.Digest.data(), Bytes, Entry.Digest.size());
    Entry.Type = Bytes[TypeAt];
    Entry.PackedSize = LoadLittle<int32_t>(Bytes + PackedSizeAt);
    Entry.UnpackedSize = LoadLittle<int32_t>(Bytes + UnpackedSizeAt);
    Entry.Verdict = Bytes[VerdictAt];
    return Entry;
}

void EncodeEntry(const TVerdict& Entry, uint8_t* Bytes) {
    std::memcpy(Bytes, Entry.Digest.data(), Entry.Digest.size());
    Bytes[TypeAt] = Entry.Type;
    StoreLittle<int32_t>(Bytes + PackedSizeAt, Entry.PackedSize);
    StoreLittle<int32_t>(Bytes + UnpackedSizeAt, Entry.UnpackedSize);
    Bytes[VerdictAt] = Entry.Verdict;
}

// The key order of the entry at Bytes against Key, without decoding more
// than the comparison needs.
std::strong_ordering CompareEntry(const uint8_t* Bytes, const TVerdict& Key) {
    // This order must stay the same as that of TVerdict's operator<=>: the constructor sorts by
    // that one, while HasKept searches by this one. The sizes are compared as decoded numbers
    // because their little-endian bytes would sort wrongly: 256 is stored as 00 01 and would come
    // before 1, stored as 01 00.
    if (const int Order = std::memcmp(Bytes, Key.Digest.data(), Key.Digest.size()); Order != 0)
        return Order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (const auto Order = Bytes[TypeAt] <=> Key.Type; Order != 0) return Order;
    if (const auto Order = LoadLittle<int32_t>(Bytes + PackedSizeAt) <=> Key.PackedSize; Order != 0) return Order;
    return LoadLittle<int32_t>(Bytes + UnpackedSizeAt) <=> Key.UnpackedSize;
}

// Whether the file name of Path is a store's (64 hex digits and the suffix),
// and if so the identity it names.
std::optional<TSha256> NamedIdentity(const std::string& Path) {
    const std::string Name = fs::path(Path).filename().string();
    const size_t Digits = 2 * TSha256().size();
    // With a 4-character suffix the name must have exactly 68 characters, which also keeps every
    // index of the loop below inside it.
    if (Name.size() != Digits + std::strlen(VerdictFileSuffix) || !Name.ends_with(VerdictFileSuffix)) return {};
    TSha256 Identity{};
    for (size_t I = 0; I < Digits; ++I) {
        const char C = Name[I];
        // Capital letters give -1 and so refuse the name; only lowercase hex digits pass.
        const int Value = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
        if (Value < 0) return {};
        // The first digit of a pair ends up in the high half: for "a7" the byte goes from 0 to
        // 0x0A, then to 0x0A << 4 | 7 = 0xA7.
        Identity[I / 2] = static_cast<uint8_t>(Identity[I / 2] << 4 | Value);
    }
    return Identity;
}

}  // namespace

// Fills a store from a file's bytes; ReadVerdictFile's hands only.
struct TVerdictFileAccess {
    // Why Bytes are not a sound store file; empty if they are.  The store
    // takes the bytes only if they are sound.
    static std::string Judge(std::vector<uint8_t>& Bytes, TVerdictFile& File) {
        // Comes first because the reads of the header and the subtractions below need at least 44
        // + 32 = 76 bytes; a file of just that size is a store with no entries.
        if (Bytes.size() < VerdictHeaderSize + VerdictTrailerSize) return "shorter than a store";
        if (std::memcmp(Bytes.data(), Magic, sizeof Magic) != 0) return "not a verdict store";
        if (Bytes[3] != VerdictStoreVersion) return "store version " + std::to_string(Bytes[3]) + ", not known";
        std::memcpy(File.Identity.data(), Bytes.data() + IdentityAt, File.Identity.size());
        const auto Count = LoadLittle<uint64_t>(Bytes.data() + CountAt);
        const size_t Body = Bytes.size() - VerdictHeaderSize - VerdictTrailerSize;
        // Dividing the body, rather than multiplying Count, keeps an absurd count from overflowing
        // into a match. A file of 160 bytes has a body of 84, which fits only a count of 2.
        if (Body % VerdictEntrySize != 0 || Count != Body / VerdictEntrySize)
            return "size does not match its count of entries";
        const size_t Signed = Bytes.size() - VerdictTrailerSize;
        if (std::memcmp(Sha256(Bytes.data(), Signed).data(), Bytes.data() + Signed, VerdictTrailerSize) != 0)
            return "damaged (its digest does not match)";
        // Compares each entry with the one before it, starting at the second, so a store of none
        // or one passes at once. Equal neighbours fail too, since the binary search relies on each
        // key occurring once.
        for (size_t At = VerdictHeaderSize + VerdictEntrySize; At < Signed; At += VerdictEntrySize)
            if (CompareEntry(Bytes.data() + At - VerdictEntrySize, DecodeEntry(Bytes.data() + At)) >= 0)
                return "entries out of order";
        // The buffer is moved, not copied, and Bytes must not be used afterwards. FFirst steps
        // over the header that stays in front of the entries.
        File.Store.FBytes = std::move(Bytes);
        File.Store.FFirst = VerdictHeaderSize;
        File.Store.FCount = static_cast<size_t>(Count);
        return {};
    }
};

// The verdict byte takes no part, so entries that differ only in it are equal. A change of the
// field order here must be made in CompareEntry as well, and would put the entries of existing
// files out of order.
std::strong_ordering TVerdict::operator<=>(const TVerdict& Other) const {
    if (const auto Order = Digest <=> Other.Digest; Order != 0) return Order;
    if (const auto Order = Type <=> Other.Type; Order != 0) return Order;
    if (const auto Order = PackedSize <=> Other.PackedSize; Order != 0) return Order;
    return UnpackedSize <=> Other.UnpackedSize;
}

TVerdictStore::TVerdictStore(std::vector<TVerdict> Entries) {
    // Stable, so that of two entries of one key the first given stays.
    std::stable_sort(Entries.begin(), Entries.end());
    Entries.erase(std::unique(Entries.begin(), Entries.end()), Entries.end());
    // The buffer holds the entries alone, without header or trailer, so FFirst keeps its default
    // of 0.
    FBytes.resize(Entries.size() * VerdictEntrySize);
    for (size_t I = 0; I < Entries.size(); ++I) EncodeEntry(Entries[I], FBytes.data() + I * VerdictEntrySize);
    FCount = Entries.size();
}

TVerdict TVerdictStore::At(size_t Index) const {
    return DecodeEntry(FBytes.data() + FFirst + Index * VerdictEntrySize);
}

// A key that is found with a verdict byte other than VerdictKept gives false, just as a missing
// key does.
bool TVerdictStore::HasKept(const TVerdict& Key) const {
    // A binary search over the entries where they lie.
    size_t Low = 0;
    size_t High = FCount;
    while (Low < High) {
        // The key, if present, lies in [Low, High). With 3 entries and a key equal to the last,
        // Middle is 1, Low becomes 2, and the next Middle is 2, the match.
        const size_t Middle = Low + (High - Low) / 2;
        const uint8_t* Entry = FBytes.data() + FFirst + Middle * VerdictEntrySize;
        const auto Order = CompareEntry(Entry, Key);
        if (Order == 0) return Entry[VerdictAt] == VerdictKept;
        if (Order < 0)
            Low = Middle + 1;
        else
            High = Middle;
    }
    return false;
}

bool TVerdictStore::VouchesFor(const uint8_t* Packed, int32_t PackedSize, int32_t UnpackedSize, uint8_t Type,
                               TSha256* Digest) const {
    // Returns before hashing and leaves Digest untouched. A negative size must stop here, as the
    // cast to size_t below would turn it into a huge length.
    if (FCount == 0 || PackedSize <= 0) return false;
    const TVerdict Key{Sha256(Packed, static_cast<size_t>(PackedSize)), Type, PackedSize, UnpackedSize};
    // Set before the lookup, so the caller has the digest even when the answer is false.
    if (Digest) *Digest = Key.Digest;
    return HasKept(Key);
}

std::string VerdictStorePath(const std::string& Directory, const TSha256& Identity) {
    return (fs::path(Directory) / VerdictDirectoryName / (HexDigits(Identity, 2 * Identity.size()) + VerdictFileSuffix))
        .string();
}

bool HoldsVerdictStores(const std::string& Directory) {
    // The mark counts anywhere in the path, not just in its last part. An empty Directory is
    // refused because the joined path would then be relative to the working directory.
    return !Directory.empty() && Directory.find(DatabaseFileMark) == std::string::npos;
}

std::vector<std::string> ListVerdictStores(const std::string& Directory) {
    std::vector<std::string> Paths;
    if (!HoldsVerdictStores(Directory)) return Paths;
    std::error_code Error;
    // A missing verdicts directory sets Error instead of throwing, so the loop is skipped and the
    // list stays empty. An error midway ends the walk and keeps the paths found so far.
    fs::directory_iterator Entries(fs::path(Directory) / VerdictDirectoryName, Error);
    for (const fs::directory_iterator End; !Error && Entries != End; Entries.increment(Error))
        if (Entries->path().filename().string().ends_with(VerdictFileSuffix)) Paths.push_back(Entries->path().string());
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
    // Error still holds the outcome of file_size, whose result means nothing on failure, so it is
    // tested before Size is used.
    if (Error || !Stream) {
        File.Fault = "cannot be read";
        return File;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (Size > MostVerdictFileSize) {
        File.Fault = "too large to load (" + std::to_string(Size) + " bytes; the encoder loads a store of at most " +
                     std::to_string(MostVerdictFileSize) + ")";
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
    File.Fault = TVerdictFileAccess::Judge(Bytes, File);
    if (!File.Fault.empty()) {
        File.Store = {};
        return File;
    }
    // The name is compared only once the content is sound, so damage is reported ahead of a wrong
    // name.
    const std::optional<TSha256> Named = NamedIdentity(Path);
    if (!Named) {
        File.Fault = "its name is no library identity";
    } else if (*Named != File.Identity) {
        File.Fault = "its name is not the identity inside it (" + HexDigits(File.Identity, 16) + "...)";
        File.NamedOtherwise = true;
    }
    // Only the entries are dropped; Identity stays set, so a caller can still tell which library
    // the file was made for.
    if (!File.Fault.empty()) File.Store = {};
    return File;
}

TVerdictStore LoadVerdictStore(const std::string& Directory, const TSha256& Identity) {
    if (!HoldsVerdictStores(Directory)) return {};
    TVerdictFile File = ReadVerdictFile(VerdictStorePath(Directory, Identity));
    // Every fault ends in an empty store, for which VouchesFor returns false, so the caller needs
    // no error path.
    if (!File.Fault.empty() || File.Identity != Identity) return {};
    // A member of a local is not moved implicitly; without std::move the whole buffer would be
    // copied.
    return std::move(File.Store);
}

std::vector<uint8_t> EncodeVerdictFile(const TSha256& Identity, const TVerdictStore& Store) {
    // Two entries take 44 + 2 * 42 + 32 = 160 bytes, the size that Judge expects for a count of 2.
    std::vector<uint8_t> Bytes(VerdictHeaderSize + Store.Size() * VerdictEntrySize + VerdictTrailerSize);
    std::memcpy(Bytes.data(), Magic, sizeof Magic);
    Bytes[3] = VerdictStoreVersion;
    std::memcpy(Bytes.data() + IdentityAt, Identity.data(), Identity.size());
    StoreLittle<uint64_t>(Bytes.data() + CountAt, Store.Size());
    // Entries are written in the store's own key order, which Judge demands when the file is read
    // back.
    for (size_t I = 0; I < Store.Size(); ++I)
        EncodeEntry(Store.At(I), Bytes.data() + VerdictHeaderSize + I * VerdictEntrySize);
    const size_t Signed = Bytes.size() - VerdictTrailerSize;
    // Must come after every other write, since the digest covers the header and all entries.
    const TSha256 Digest = Sha256(Bytes.data(), Signed);
    std::memcpy(Bytes.data() + Signed, Digest.data(), Digest.size());
    return Bytes;
}

}  // namespace zeridez
