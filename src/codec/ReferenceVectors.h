// The reference vectors: what the bound library makes of fixed inputs under
// every setting a type byte names, against what the library this project
// was built with made of them.
//
// There is one vector per valid setting (AllSettings, Setting.h), so a new
// family of settings brings its vectors along; its input is made here by a
// fixed generator (words from a small vocabulary, some random bytes and some
// runs), taken at an offset that the setting's type byte gives, the same bytes
// on every host.  A plain block compresses 20,000 bytes (the fast compressor
// 70,000, past the 64 KiB below which it takes another path; level 12 128
// KiB), a linked one a block of 12,000 bytes after a full window of
// dictionary, a replayed one a block of 20,000 bytes after a history of three
// such blocks, a sub-block chunk two sub-blocks whose first is mostly one run
// of zeros (cheap at every level) and whose second copies from the first
// (level 12 two sub-blocks of text).  The recorded size and CRC-32 of each
// (Chunk.h's ChunkCrc, of the packed bytes, sub-block headers included) were
// made with liblz4 1.9.4.
//
// The library identity digests what the bound library makes of every vector,
// and zeridez-db doctor compares it with the record, so a library that makes
// other bytes for any setting both gets another identity and is named by the
// doctor.  All the vectors together cost about 30 ms, most of it level 12's
// two and the linked ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "codec/Setting.h"

namespace zeridez {

struct TReferenceVector {
    TSetting Setting;
    TTypeCode Type = ChunkRejected;  // the setting's type, also its input's seed
    int32_t DictionarySize = 0;      // plain bytes before the block, for a linked or replayed setting
    int32_t HistoryBlocks = 0;       // for a replayed setting: those bytes as this many blocks of one size
    int32_t PlainSize = 0;
    // What the library the table was recorded with made; none for a setting
    // that has no record.
    std::optional<int32_t> RecordedSize;
    uint32_t RecordedCrc = 0;
};

// Every vector, in the order of AllSettings.
const std::vector<TReferenceVector>& ReferenceVectors();

// A vector's input: its dictionary, then its plain bytes.
std::vector<uint8_t> ReferenceVectorInput(const TReferenceVector& Vector);

// What the bound library makes of Vector's Input at the start of Buffer:
// the packed size, 0 when it makes nothing.  Raises what the codec raises
// (ELz4Missing without a library).
int32_t CompressReferenceVector(const TReferenceVector& Vector, const std::vector<uint8_t>& Input,
                                TMemoryStream& Buffer);

// A vector as the bound library compressed it.
struct TReferenceResult {
    const TReferenceVector* Vector = nullptr;
    int32_t Size = 0;
    uint32_t Crc = 0;
    bool Recorded() const { return Vector->RecordedSize.has_value(); }
    bool Matches() const { return Recorded() && Size == *Vector->RecordedSize && Crc == Vector->RecordedCrc; }
};

// Every vector through the bound library, in order.  Raises what
// CompressReferenceVector raises.
std::vector<TReferenceResult> RunReferenceVectors();

// The vectors of Setting's family from Setting.Parameter to Last, for
// reports: "plain block, HC 9", "sub-block chunk, fast 3..32", ...
std::string ReferenceName(const TSetting& Setting, int Last);

}  // namespace zeridez
