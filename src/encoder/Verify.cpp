// Verification workers.
//
// The decoder gets a kept chunk's decoded bytes and its type, and rebuilds the
// packed bytes by compressing again with the setting the type names (a
// linked row after the plain bytes of the row before it).  So a row may be
// kept only if that compression reproduces the input's packed bytes exactly:
// the keep rule's rebuild check, against the packed bytes in the step's
// input.  A sub-block chunk is compared sub-block by sub-block as it is made,
// so one made another way costs one sub-block's compression.
//
// A row whose packed bytes, type and sizes the verdict store of the bound
// library holds as kept may pass on the digest alone: the compression would
// give the same answer, since it depends on nothing else (the store holds no
// linked setting, whose answer also depends on the bytes before the row).
// But a store is a file anyone can write, so its word is a hint: a sample of
// the rows it vouches for is compressed all the same, and the first sample
// that differs drops the store for the rest of the run.  The sample is
//   - the first row of each type that the store vouches for in the run (a
//     library that compresses one setting otherwise shows there), and
//   - every row whose digest SampledByDigest picks, one in
//     VerdictSampleEvery (a store that lies here and there).
// Both depend on the rows alone, never on which worker got there first, so a
// run makes the same container on any number of processors.  The workers
// decide the second at once, and the first for the first row of each type
// the scan queued (TStepRow::Sample); the writer, which takes the rows in
// order, sends back the first row of a type that was kept on the store's word
// nonetheless (the scan's first row of that type was one the store does not
// vouch for).  Once a step's rows are verified the writer looks at its
// samples: if one refuted the store, the store is dropped (the workers verify
// every later row as if there were none) and every row of the step that was
// kept on its word is compressed before the step is written.  Rows of earlier
// steps went out on its word into a checked container, whose decoder checks
// every row, and so does a lie that no sample draws: the decoder refuses that
// row rather than write other bytes.  So the store changes how long a row
// takes and, unless it lies, never what becomes of it.
//
// A row's type is the one it goes out with: the scan wrote the setting's own
// type (types 1 and 2 mean the same in both tables), so it is read with the
// setting table.  Rows of a type that names no setting are rejected without
// compressing.  Any failure while a row is checked (memory, the library, an
// unbound entry point) rejects the row; nothing is reported.
//
// A sub-block chunk of several sub-blocks may also be verified as pieces,
// each sub-block on its own after the 64 KiB before it (codec/SubBlockPieces.h
// says why that gives the linked stream's bytes).  The verdict is the same:
// the row was taken only if its headers cut it where the recompression cuts,
// so it has exactly as many sub-blocks as its plain bytes make, and each
// piece that matches matches its header's length too; all of them matching
// is the whole chunk matching, length included.
//
// Threads: any worker may verify any row, with its own buffer; the row's
// decoded bytes and its step's input do not change while rows are verified,
// and only the verifying worker writes the row's type and trust (the writer
// sets the trust of a row it sends back before the row is queued).
#include "encoder/Verify.h"

#include <algorithm>

#include "codec/Chunk.h"
#include "codec/KeepRule.h"
#include "codec/LibraryIdentity.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "common/LittleEndian.h"

namespace zeridez {

namespace {

// Asks Store about Row unless the writer sent it back for a compression, and
// sets its trust.
void AskStore(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore* Store) noexcept {
    if (Row.Trust == TStoreTrust::Checking) return;
    Row.Trust = TStoreTrust::None;
    if (!Store || Store->Empty() || !Row.Decoded || !VerdictByBytesAlone(Row.Type)) return;
    try {
        TSha256 Digest{};
        if (!Store->VouchesFor(Step.Memory() + Row.InputOffset, Row.PackedSize, Row.UnpackedSize, Row.Type, &Digest))
            return;
        Row.Trust = Row.Sample || SampledByDigest(Digest) ? TStoreTrust::Checking : TStoreTrust::OnWord;
    } catch (...) {
        Row.Trust = TStoreTrust::None;
    }
}

}  // namespace

bool SampledByDigest(const TSha256& Digest) noexcept {
    return LoadLittle<uint32_t>(Digest.data() + Digest.size() - 4) % VerdictSampleEvery == 0;
}

bool KeptOnWord(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore* Store) noexcept {
    AskStore(Step, Row, Store);
    return Row.Trust == TStoreTrust::OnWord;
}

void SettleTrust(TStepRow& Row) noexcept {
    if (Row.Trust == TStoreTrust::Checking)
        Row.Trust = Row.Type == ChunkRejected ? TStoreTrust::Refuted : TStoreTrust::Confirmed;
}

void VerifyRow(const TEncodeStep& Step, TStepRow& Row, const TVerdictStore* Store, TMemoryStream& Buffer) {
    const uint8_t* Packed = Step.Memory() + Row.InputOffset;
    const std::optional<TSetting> Setting = ParseSettingType(Row.Type);
    if (Row.Decoded && Setting && KeptOnWord(Step, Row, Store)) return;
    const bool Kept = Row.Decoded && Setting &&
                      Rebuilds(*Setting,
                               Row.History ? TDictionary{Row.HistoryData, Row.HistorySize, Row.HistoryBlocks.data(),
                                                         static_cast<int32_t>(Row.HistoryBlocks.size())}
                                           : TDictionary{Row.Dictionary.get(), Row.DictionarySize},
                               Row.Decoded.get(), Row.UnpackedSize, Packed, Row.PackedSize, Buffer);
    if (!Kept) Row.Type = ChunkRejected;
    SettleTrust(Row);
}

std::vector<TStepRow*> FirstOfTheirType(std::bitset<256>& Sampled, TEncodeStep& Step) {
    std::vector<TStepRow*> Rows;
    for (TStepRow& Row : Step.Rows) {
        // A refuted row lost its type; the store goes with this step anyway.
        // A row it vouched for has a type of one byte.
        if (Row.Trust == TStoreTrust::None || Row.Trust == TStoreTrust::Refuted || Escaped(Row.Type) ||
            Sampled[Row.Type])
            continue;
        Sampled.set(Row.Type);
        if (Row.Trust == TStoreTrust::OnWord) Rows.push_back(&Row);
    }
    return Rows;
}

bool StoreRefuted(const TEncodeStep& Step) noexcept {
    return std::any_of(Step.Rows.begin(), Step.Rows.end(),
                       [](const TStepRow& Row) { return Row.Trust == TStoreTrust::Refuted; });
}

std::vector<TStepRow*> KeptOnWordIn(TEncodeStep& Step) {
    std::vector<TStepRow*> Rows;
    for (TStepRow& Row : Step.Rows)
        if (Row.Trust == TStoreTrust::OnWord) Rows.push_back(&Row);
    return Rows;
}

std::vector<uint32_t> PieceStartsOf(const TEncodeStep& Step, const TStepRow& Row) {
    std::vector<uint32_t> Starts;
    const int32_t Count = SubBlockCount(Row.UnpackedSize);
    if (Row.Type != ChunkSubBlocks || !Row.Decoded || Count < 2) return Starts;
    // The headers were walked when the chunk was decoded; they are walked
    // again here only for where each sub-block begins.
    const uint8_t* const Packed = Step.Memory() + Row.InputOffset;
    Starts.reserve(static_cast<size_t>(Count));
    int64_t At = 0;
    while (At < Row.PackedSize && static_cast<int32_t>(Starts.size()) < Count) {
        if (Row.PackedSize - At < SubBlockHeaderSize) break;
        const auto Length = LoadLittle<int32_t>(Packed + At);
        if (Length < SubBlockHeaderSize) break;
        Starts.push_back(static_cast<uint32_t>(At));
        At += Length;
    }
    if (At != Row.PackedSize || static_cast<int32_t>(Starts.size()) != Count) Starts.clear();
    return Starts;
}

bool VerifyPiece(const TEncodeStep& Step, const TStepRow& Row, int32_t Piece, TMemoryStream& Buffer) noexcept {
    try {
        const uint32_t Start = Row.PieceStarts[static_cast<size_t>(Piece)];
        return SubBlockPieceMatches(Row.Decoded.get(), Row.UnpackedSize, Piece, Step.Memory() + Row.InputOffset + Start,
                                    Row.PackedSize - int64_t{Start}, Buffer);
    } catch (...) {
        return false;
    }
}

}  // namespace zeridez
