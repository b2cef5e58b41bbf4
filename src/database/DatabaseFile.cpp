// Records are decoded and encoded field by field from little-endian bytes
// rather than copied over a struct, so the result is the same on any host and
// no unaligned or type-punned access is made.
#include "database/DatabaseFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Errors.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

constexpr uint8_t ZlxMagic[3] = {'Z', 'L', 'X'};

// Where a record's type bytes lie.
constexpr size_t TypeAt = 12;

// Builds the whole file in memory: header, signature, then records of one size. A single type that
// needs a second byte moves every record of a `.zlx` file to the two-byte layout, since a reader
// steps through them at a fixed stride.
std::vector<uint8_t> EncodeFile(EDatabaseKind Kind, uint32_t Flags, const uint8_t* Signature,
                                const std::vector<TChunkRecord>& Records) {
    const bool TwoBytes = std::any_of(Records.begin(), Records.end(),
                                      [](const TChunkRecord& Chunk) { return NeedsSecondTypeByte(Chunk.ChunkType); });
    // One type byte cannot hold such a type: a `.zlm` file has no version
    // that could.
    if (TwoBytes && Kind == EDatabaseKind::Zlm) throw ERangeError();
    // A `.zlm` file gets here only with one-byte types, and has no field to store this version in;
    // there it serves just the size lookup below.
    const uint8_t Version = TwoBytes ? ZlxEscapeVersion : ZlxVersion;
    const int32_t Header = HeaderSize(Kind);
    const auto Size = static_cast<size_t>(RecordSize(Kind, Version));
    // Sized exactly and zero-filled, so the writes below go to fixed places and never grow it.
    std::vector<uint8_t> Bytes(static_cast<size_t>(Header + SignatureSize) + Records.size() * Size);
    if (Kind == EDatabaseKind::Zlx) {
        std::memcpy(Bytes.data(), ZlxMagic, sizeof ZlxMagic);
        Bytes[3] = Version;
        StoreLittle<uint32_t>(Bytes.data() + 4, Flags);
    }
    std::memcpy(Bytes.data() + Header, Signature, SignatureSize);
    uint8_t* Record = Bytes.data() + Header + SignatureSize;
    for (const TChunkRecord& Chunk : Records) {
        StoreLittle<int32_t>(Record, Chunk.StartOffset);
        StoreLittle<int32_t>(Record + 4, Chunk.UnpackedSize);
        StoreLittle<int32_t>(Record + 8, Chunk.PackedSize);
        if (TwoBytes) {
            const bool Second = NeedsSecondTypeByte(Chunk.ChunkType);
            Record[TypeAt] = static_cast<uint8_t>(Second ? Chunk.ChunkType >> 8 : Chunk.ChunkType);
            // The second byte must be 0 when it is not needed, because decoding takes any other
            // value as part of the type.
            Record[TypeAt + 1] = static_cast<uint8_t>(Second ? Chunk.ChunkType & 0xFF : 0);
        } else {
            Record[TypeAt] = static_cast<uint8_t>(Chunk.ChunkType);
        }
        Record += Size;
    }
    return Bytes;
}

}  // namespace

// A partial record at the end is not counted, and a file that ends within its header or signature
// gives 0 rather than a negative count.
int64_t ChunkRecordCount(int64_t FileSize, EDatabaseKind Kind, uint8_t Version) {
    const int64_t Records = FileSize - HeaderSize(Kind) - SignatureSize;
    return Records > 0 ? Records / RecordSize(Kind, Version) : 0;
}

// The bytes left over after the records that ChunkRecordCount counts; 0 also for a file with
// nothing after its signature.
int64_t IgnoredTail(int64_t FileSize, EDatabaseKind Kind, uint8_t Version) {
    const int64_t Records = FileSize - HeaderSize(Kind) - SignatureSize;
    return Records > 0 ? Records % RecordSize(Kind, Version) : 0;
}

// Records points past the header and signature. The division drops a partial last record, so no
// read goes beyond Size.
std::vector<TChunkRecord> DecodeChunkRecords(const uint8_t* Records, size_t Size, EDatabaseKind Kind, uint8_t Version) {
    const auto Each = static_cast<size_t>(RecordSize(Kind, Version));
    // The layout is told from the record size alone, so another layout of this same size would be
    // misread as two-byte.
    const bool TwoBytes = Each == EscapeRecordSize;
    std::vector<TChunkRecord> Chunks(Size / Each);
    for (TChunkRecord& Chunk : Chunks) {
        Chunk.StartOffset = LoadLittle<int32_t>(Records);
        Chunk.UnpackedSize = LoadLittle<int32_t>(Records + 4);
        Chunk.PackedSize = LoadLittle<int32_t>(Records + 8);
        Chunk.ChunkType = Records[TypeAt];
        // Both bytes where the second is due or where it breaks the rule,
        // so that such a record names no setting.
        if (TwoBytes && (Records[TypeAt] == RecordTypeEscape || Records[TypeAt + 1] != 0))
            Chunk.ChunkType = static_cast<uint16_t>(Records[TypeAt] << 8 | Records[TypeAt + 1]);
        Records += Each;
    }
    return Chunks;
}

// The length test comes first, so Head is not read for a file too short to hold a header. A fault
// is returned as text, not thrown, and Flags and Version are filled in only when every test
// passes.
TZlxHeader ReadZlxHeader(const uint8_t* Head, int64_t FileSize) {
    TZlxHeader Header;
    if (FileSize < ZlxHeaderSize + SignatureSize) {
        Header.Fault = "shorter than its " + std::to_string(ZlxHeaderSize) + "-byte header and the " +
                       std::to_string(SignatureSize) + "-byte signature (" + std::to_string(FileSize) + " bytes)";
    } else if (std::memcmp(Head, ZlxMagic, sizeof ZlxMagic) != 0) {
        Header.Fault = "no ZLX magic";
    } else if (Head[3] != ZlxVersion && Head[3] != ZlxEscapeVersion) {
        Header.Fault = "unknown version " + std::to_string(Head[3]);
    } else if (const auto Flags = LoadLittle<uint32_t>(Head + 4); (Flags & ~ZlxKnownFlags) != 0) {
        // "0x", eight digits and the terminating zero take 11 of the 16 bytes.
        char Hex[16];
        std::snprintf(Hex, sizeof Hex, "0x%08x", static_cast<unsigned>(Flags));
        Header.Fault = std::string("unknown flags ") + Hex;
    } else {
        Header.Flags = Flags;
        Header.Version = Head[3];
    }
    return Header;
}

// Raises ERangeError if a record's type needs a second byte; the 0 for flags is not written to the
// file.
std::vector<uint8_t> EncodeDatabaseFile(const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    return EncodeFile(EDatabaseKind::Zlm, 0, Signature, Records);
}

// The caller does not choose the version: it follows from the records' types. Flags are stored as
// given, without the test against ZlxKnownFlags that ReadZlxHeader makes.
std::vector<uint8_t> EncodeZlxFile(uint32_t Flags, const uint8_t* Signature, const std::vector<TChunkRecord>& Records) {
    return EncodeFile(EDatabaseKind::Zlx, Flags, Signature, Records);
}

}  // namespace zeridez
