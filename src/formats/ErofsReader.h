// EROFS images (4 KiB blocks, LZ4 with zero padding): every compressed
// cluster of one as a chunk of a stream that starts at the image's
// superblock, 1024 bytes into the image.
//
// An image's clusters are bare LZ4 blocks that only its own tables place: the
// reader follows the directory tree from the root inode, and for each
// compressed regular file reads its cluster index (the full index of the
// legacy layout, or the compact one of 2- and 4-byte entries that mkfs.erofs
// writes by default), which gives the block of each compressed physical
// cluster.  With zero padding a cluster's packed bytes end with its block and
// sit behind zeros: the chunk is the packed bytes, the zeros stay in the gap.
// The clusters are made by the library filling one block from as many plain
// bytes as fit (the fixed-output settings), at a level the image does not
// record: HC 9, the maker's default for HC, is tried first.
//
// Clusters other than one 4 KiB block (big physical clusters, other block
// sizes, a tail packed into the inode) and images without zero padding are
// not read; the report says which files and why.
//
// The reader walks the file alone, from one superblock magic to the next, as
// the squashfs reader does.  A damaged image is read as far as it can be:
// an inode, directory or index that fails is skipped with a reason, the
// clusters found before stay.  The work is bounded by the image: every
// inode, directory and index must lie inside the bytes the file holds of it,
// an inode is read once, a block is a cluster once, and the directory and
// index bytes read over the image stay below a multiple of its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/FormatReader.h"

namespace zeridez {

extern const TFormat ErofsFormat;

// What the report says of an image besides its clusters.
struct TErofsImage {
    int64_t Start = 0;  // the image's first byte (its superblock lies 1024 bytes in)
    int64_t End = 0;    // one past its last byte that the file holds
    int BlockBits = 0;
    bool ZeroPadding = false;
    int64_t Files = 0;                // regular files found
    int64_t CompressedFiles = 0;      // of them with a cluster index that was read
    std::vector<std::string> Damage;  // why parts of the image could not be read
};

class TErofsReader final : public TFormatReader {
public:
    TErofsReader(const uint8_t* Data, int64_t Size);

    // Positions 1024 bytes before a superblock magic.
    int64_t NextCandidate(int64_t From, int64_t Limit) override;
    // An image's stream (HoldsOnly when it has no cluster), its clusters in
    // file order; raises nothing on damage.
    int64_t TryAt(int64_t Position, TFoundStream& Stream) override;
    // Each image's line (clusters found and kept, by setting), and each
    // damage; an image the merge dropped is not told.
    void Describe(const TReportContext& Context, std::vector<std::string>& Lines) const override;

    // Every image read, in file order, none inside another.
    const std::vector<TErofsImage>& Images() const { return FImages; }

private:
    const uint8_t* const FData;
    const int64_t FSize;
    std::vector<TErofsImage> FImages;
};

}  // namespace zeridez
