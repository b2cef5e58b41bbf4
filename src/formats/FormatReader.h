// A format that `add` reads: its row (names in the reports, how it is
// searched, its reader) and the reader's interface.
//
// A reader is made for one file and searches it position by position: it
// names the next position where one of its streams may begin, turning down
// there whatever it can tell from chance bytes without a costly trial, and
// then tries that position in full.
// Readers that share a walk (PositionWalk.h) are searched in one pass, and a
// stream that one of them finds moves the walk past its end for all of them;
// a reader whose format places its blocks by its own tables (a squashfs
// image) walks the file alone, and `add` merges its streams with the others.
//
// A reader also keeps what its own report lines need, which it writes once
// the file's chunks are decided.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/FoundStream.h"

namespace zeridez {

class TFormatReader;

// One row of the list of formats (Formats.h); each reader's file defines its
// own.
struct TFormat {
    const char* Name;    // a stream's name in `add -v`: "frame"
    const char* Plural;  // its count in a file's summary: "frames"
    // The summary counts it even in a file without any (the formats a reader
    // of the summary always looks for).
    bool AlwaysCounted;
    // Searched by a walk of its own rather than the shared one.
    bool WalksAlone;
    std::unique_ptr<TFormatReader> (*NewReader)(const uint8_t* Data, int64_t Size);
};

// What a reader's report lines are about: the file's streams once decided,
// and the streams that only hold bytes (TFoundStream::HoldsOnly) that the
// merge kept.
struct TReportContext {
    const std::string& Path;
    const std::vector<TFoundStream>& Streams;
    const std::vector<TFoundStream>& Held;
    bool Verbose = false;
};

class TFormatReader {
public:
    virtual ~TFormatReader() = default;

    // The first position in [From, Limit) where one of the reader's streams
    // may begin, or Limit when none may (Limit is at most the file's size;
    // the test at a position may look at bytes past Limit).
    virtual int64_t NextCandidate(int64_t From, int64_t Limit) = 0;

    // The stream at Position into Stream (Kind set), and where the walk goes
    // on: past its end, or past bytes the format says to pass over, in which
    // case Stream is left empty.  -1 when the bytes at Position are chance
    // bytes.
    virtual int64_t TryAt(int64_t Position, TFoundStream& Stream) = 0;

    // The reader's own lines of add's report, after the file's summary;
    // none unless the format has more to say than its streams' lines.
    virtual void Describe(const TReportContext& Context, std::vector<std::string>& Lines) const;
};

// The NewReader of a row whose reader is TReader(Data, Size).
template <typename TReader>
std::unique_ptr<TFormatReader> MakeReader(const uint8_t* Data, int64_t Size) {
    return std::make_unique<TReader>(Data, Size);
}

}  // namespace zeridez
