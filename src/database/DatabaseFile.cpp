// Records are decoded and encoded field by field from little-endian bytes
// rather than copied over a struct, so the result is the same on any host and
// no unaligned or type-punned access is made.
#include "database/DatabaseFile.h"

#include <cstdio>
#include <cstring>

#include "common/LittleEndian.h"

namespace zeridez {

namespace {

constexpr uint8_t ZlxMagic[3] = {'Z', 'L', 'X'};

// Builds both kinds of file: the header if the kind has one, the signature, then the records in
// list order. The buffer gets its full size up front, so the writes below go through plain
// pointers and it never has to grow. Signature must point to at least SignatureSize bytes.
std::vector<uint8_t> EncodeFile(EDatabaseKind Kind, uint32_t Flags, const uint8_t* Signature,
                                const std::vector<TChunkRecord>& Records) {
    const int32_t Header = HeaderSize(Kind);
    std::vector<uint8_t> Bytes(static_cast<size_t>(Header + SignatureSize) + Records.size() * ChunkRecordSize);
    // Flags reach the file only for this kind, in bytes 4 to 7 after the magic and the version
    // byte; otherwise they are ignored.
    if (Kind == EDatabaseKind::Zlx) {
        std::memcpy(Bytes.data(), ZlxMagic, sizeof ZlxMagic);
        Bytes[3] = ZlxVersion;
        StoreLittle<uint32_t>(Bytes.data() + 4, Flags);
    }
    std::memcpy(Bytes.data() + Header, Signature, SignatureSize);
    uint8_t* Record = Bytes.data() + Header + SignatureSize;
    for (const TChunkRecord& Chunk : Records) {
        StoreLittle<int32_t>(Record, Chunk.StartOffset);
        StoreLittle<int32_t>(Record + 4, Chunk.UnpackedSize);
        StoreLittle<int32_t>(Record + 8, Chunk.PackedSize);
        Record[12] = Chunk.ChunkType;
        Record += ChunkRecordSize;
    }
    return Bytes;
}

}  // namespace

// A file that ends within its header or signature gives a negative difference, which counts as no
// records. The division drops a partial last record: two whole records and 5 more bytes give 2
// here, and 5 from IgnoredTail.
int64_t ChunkRecordCount(int64_t FileSize, EDatabaseKind Kind) {
    const int64_t Records = FileSize - HeaderSize(Kind) - SignatureSize;
    return Records > 0 ? Records / ChunkRecordSize : 0;
}

int64_t IgnoredTail(int64_t FileSize, EDatabaseKind Kind) {
    const int64_t Records = FileSize - HeaderSize(Kind) - SignatureSize;
    return Records > 0 ? Records % ChunkRecordSize : 0;
}

// Size is in bytes; a tail shorter than one record is left unread.
std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size) {
    std::vector<TChunkRecord> Chunks(Size / ChunkRecordSize);
    for (TChunkRecord& Chunk : Chunks) {
        Chunk.StartOffset = LoadLittle<int32_t>(Records);
        Chunk.UnpackedSize = LoadLittle<int32_t>(Records + 4);
        Chunk.PackedSize = LoadLittle<int32_t>(Records + 8);
        Chunk.ChunkType = Records[12];
        Records += ChunkRecordSize;
    }
    return Chunks;
}

// The size is tested first because Head holds file bytes only when the file was long enough to
// read them. The first failed test sets Fault and leaves Flags at its default, so callers must
// look at Fault before using Flags. The version is tested before the flags, so a file of another
// version is reported by its version, whatever its flag bits.
TZlxHeader ReadZlxHeader(const uint8_t* Head, int64_t FileSize) {
    TZlxHeader Header;
    if (FileSize < ZlxHeaderSize + SignatureSize) {
        Header.Fault = "shorter than its " + std::to_string(ZlxHeaderSize) + "-byte header and the " +
                       std::to_string(SignatureSize) + "-byte signature (" + std::to_string(FileSize) + " bytes)";
    } else if (std::memcmp(Head, ZlxMagic, sizeof ZlxMagic) != 0) {
        Header.Fault = "no ZLX magic";
    } else if (Head[3] != ZlxVersion) {
        Header.Fault = "unknown version " + std::to_string(Head[3]);
    } else if (const auto Flags = LoadLittle<uint32_t>(Head + 4); (Flags & ~ZlxKnownFlags) != 0) {
        char Hex[16];
        // Ten characters and the closing zero need 11 of the 16 bytes.
        std::snprintf(Hex, sizeof Hex, "0x%08x", static_cast<unsigned>(Flags));
        Header.Fault = std::string("unknown flags ") + Hex;
    } else {
        Header.Flags = Flags;
    }
    return Header;
}

std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    return EncodeFile(EDatabaseKind::Zlm, 0, Signature, Records);
}

std::vector<uint8_t> EncodeZlxFile(uint32_t Flags, const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    return EncodeFile(EDatabaseKind::Zlx, Flags, Signature, Records);
}

}  // namespace zeridez
