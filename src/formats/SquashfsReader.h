// Squashfs images (version 4.0, little-endian, LZ4): every block of one as a
// chunk of a stream that starts at its superblock.
//
// An image has no LZ4 framing a search could see: its blocks are bare LZ4
// blocks, and only the image's own tables say where they lie.  So the reader
// follows those tables: the superblock and its compression options, the
// inode table (for each regular file its block list and fragment), the
// directory and xattr tables (walked by their block headers only), and the
// lookup tables (fragment, export, id, xattr id) by their indexes.  Data and
// fragment blocks are the LZ4 block itself; a metadata block is the LZ4 block
// after its 2-byte header.  Stored blocks are listed with their fate set, so
// the report can count them; sparse blocks take no bytes and are no blocks.
//
// The reader walks the file alone, from one superblock magic to the next: an
// image's blocks lie where its tables say, whatever other streams a search
// by position sees inside it, and `add` merges its streams with the others.
// An image without an LZ4 block (one made with another compressor) still
// holds its bytes against chance streams and is still told in the report.
//
// A damaged image is read as far as it can be: each table that fails stops
// with a reason in Damage, and the blocks found before stay.  The work is
// bounded by the file: every table must lie inside its image, a block list may
// only walk through the image's data, and over all images of the file the
// plain metadata read is limited to a multiple of the file's size, the blocks
// listed to what its bytes can hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/FormatReader.h"

namespace zeridez {

extern const TFormat SquashfsFormat;

// Where in an image a block comes from: TFoundChunk::Part of its chunk.
enum class TSquashfsPart : uint8_t {
    Data,
    Fragment,
    // Metadata blocks, by table.
    Options,
    Inodes,
    Directories,
    FragmentTable,
    ExportTable,
    IdTable,
    XattrTable,
};
constexpr size_t SquashfsPartCount = static_cast<size_t>(TSquashfsPart::XattrTable) + 1;

// "inode table", "data", ...
const char* SquashfsPartText(TSquashfsPart Part);

// What the report says of an image besides its blocks.
struct TSquashfsImage {
    int64_t Start = 0;  // the superblock
    int64_t End = 0;    // one past its last byte that the file holds
    int32_t BlockSize = 0;
    uint16_t Compression = 0;  // the superblock's compressor id; only LZ4 is read further
    // Whether the compression options name LZ4 HC (mksquashfs -Xhc): only then
    // are the blocks level 12's.  The others are taken as plain blocks all the
    // same and simply come out as made another way.
    bool HighCompression = false;
    std::vector<std::string> Damage;  // why parts of the image could not be read
};

class TSquashfsReader final : public TFormatReader {
public:
    TSquashfsReader(const uint8_t* Data, int64_t Size);

    // Positions of the superblock magic.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    // An image's stream (HoldsOnly when it has no block), its blocks in file
    // order; raises nothing on damage.  Decodes metadata through the LZ4
    // binding (ELz4Missing without it).
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;
    // Each image's line (what it is, its blocks by kind found and kept),
    // each damage, and with Verbose its blocks by table; an image the merge
    // dropped is not told.
    void Describe(const TReportContext& Context, std::vector<std::string>& Lines) const override;

    // Every image read, in file order, none inside another.
    const std::vector<TSquashfsImage>& Images() const { return FImages; }

    // What the images of one file may still cost.
    struct TBudget {
        int64_t Plain = 0;   // plain metadata bytes
        int64_t Blocks = 0;  // blocks listed
    };

private:
    const uint8_t* const FData;
    const int64_t FSize;
    TBudget FBudget;
    std::vector<TSquashfsImage> FImages;
};

}  // namespace zeridez
