// The verdict store: which chunks zeridez-db found that the library rebuilds,
// so that the encoder may keep them without compressing every one again.
//
// A verdict depends on a chunk's packed bytes, its type and the library
// alone, so a verdict is recorded under the SHA-256 of the packed bytes with
// the type and both sizes, in a file for one library identity (the digest of
// the library's version and output, LibraryIdentity.h in the codec):
// DIR/verdicts/<64 hex digits of the identity>.zlv.  Neither part of that
// path has ".zlm" in it or ends in ".zlx", so the stream database's loader
// passes over it; a database directory whose own path holds ".zlm" gets no
// store, since every file below it would load as a stream.
//
// A store file, integers little-endian:
//
//   4 bytes   "ZLV" and the version byte VerdictStoreVersion
//   32        the library identity
//   8         the number of entries
//   42 each   the entries: the SHA-256 of the packed bytes (32), the type
//             byte, the packed and unpacked sizes (32-bit signed), and the
//             verdict byte (VerdictKept)
//   32        the SHA-256 of every byte before it
//
// Entries are sorted by digest, type, packed size and unpacked size, each
// key once, so a lookup is a binary search.  A file that is not exactly this
// (larger than MostVerdictFileSize, another magic or version, a size that
// does not match its count, entries out of order, a digest that does not
// match, another identity inside than its name says) is ignored whole.
//
// The trailer guards against damage, not against a store that someone
// wrote: anyone can write a well-formed file that vouches for chunks that do
// not rebuild.  So a verdict is a hint that its user checks (the encoder
// recompresses a sample of the rows it vouches for, Verify.h), never a proof.
//
// Memory: a loaded store is the file's bytes and nothing more (42 bytes an
// entry), searched in place; TVerdict is the decoded form of one entry.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Sha256.h"

namespace zeridez {

inline constexpr const char* VerdictDirectoryName = "verdicts";
inline constexpr const char* VerdictFileSuffix = ".zlv";
constexpr uint8_t VerdictStoreVersion = 1;
constexpr int32_t VerdictHeaderSize = 44;
constexpr int32_t VerdictEntrySize = 42;
constexpr int32_t VerdictTrailerSize = 32;
// The level-12 (or the type's own setting) recompression gives the packed
// bytes back: the chunk is kept.  No other verdict is written.
constexpr uint8_t VerdictKept = 1;
// A store larger than this (some 6.4 million chunks) is not loaded: every
// `e` would pay about a second to read and check it, more than the
// compressions it saves on a common input.  `check` says so.
constexpr uint64_t MostVerdictFileSize = uint64_t{256} << 20;

struct TVerdict {
    TSha256 Digest{};
    uint8_t Type = 0;
    int32_t PackedSize = 0;
    int32_t UnpackedSize = 0;
    uint8_t Verdict = VerdictKept;

    // The key: everything but the verdict.
    std::strong_ordering operator<=>(const TVerdict& Other) const;
    bool operator==(const TVerdict& Other) const { return (*this <=> Other) == 0; }
};

// The verdicts of one library identity, sorted, each key once, as the
// entries of a store file lie in it.
class TVerdictStore {
public:
    TVerdictStore() = default;
    // Sorts Entries and keeps the first of each key.
    explicit TVerdictStore(std::vector<TVerdict> Entries);

    bool Empty() const { return FCount == 0; }
    size_t Size() const { return FCount; }
    // Entry Index, 0 <= Index < Size(), in key order.
    TVerdict At(size_t Index) const;

    // Whether the store says that the PackedSize bytes at Packed, a chunk of
    // Type that decoded to UnpackedSize bytes, are kept; their digest goes to
    // Digest if it is given.  Costs one digest of the packed bytes, and
    // nothing on an empty store.
    bool VouchesFor(const uint8_t* Packed, int32_t PackedSize, int32_t UnpackedSize, uint8_t Type,
                    TSha256* Digest = nullptr) const;
    bool HasKept(const TVerdict& Key) const;
    // The bytes it holds in memory: those of its file, or of its entries.
    size_t Footprint() const { return FBytes.capacity(); }

private:
    friend struct TVerdictFileAccess;
    // A whole store file, or the entries alone; FCount entries of
    // VerdictEntrySize bytes from FFirst.
    std::vector<uint8_t> FBytes;
    size_t FFirst = 0;
    size_t FCount = 0;
};

// DIR/verdicts/<identity>.zlv, and the store files of DIR, in byte order.
std::string VerdictStorePath(const std::string& Directory, const TSha256& Identity);
std::vector<std::string> ListVerdictStores(const std::string& Directory);
// Whether Directory may hold a store (its path has no ".zlm").
bool HoldsVerdictStores(const std::string& Directory);

// A store file as read: its identity and entries, or why it is ignored.
// Identity is set whenever the header could be read, even if the file is
// unsound otherwise.
struct TVerdictFile {
    TSha256 Identity{};
    TVerdictStore Store;
    std::string Fault;  // empty if the file is sound
    // Its identity inside is not the one its file name says (Fault says so
    // too): a store copied under another library's name.
    bool NamedOtherwise = false;
};
// Reads and checks Path whole.  A store whose file name is an identity
// (<64 hex digits>.zlv) must hold that identity inside.
TVerdictFile ReadVerdictFile(const std::string& Path);

// The store of Identity in Directory; empty if there is none, or if it is
// damaged or of another identity than its name.
TVerdictStore LoadVerdictStore(const std::string& Directory, const TSha256& Identity);

// The bytes of the store file of Identity that holds Store.
std::vector<uint8_t> EncodeVerdictFile(const TSha256& Identity, const TVerdictStore& Store);

}  // namespace zeridez
