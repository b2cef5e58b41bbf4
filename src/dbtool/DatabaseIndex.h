// One database stream per signature, across the whole database.
//
// The encoder follows one stream per signature: of two database files that
// begin with the same 512 bytes it uses the later in database order, in
// every input, so the other stream's input keeps only what the records of
// the one followed happen to fit.  Versions of one archive begin alike, and
// so do their LZ4 streams.  Before a stream is written it is compared with
// every stream in the database of the same signature (those written earlier
// in the same run included):
//
//   - the same records: it is the same stream, only its origin is added;
//   - the records agree on their first k and then part: the first k stay
//     under the signature, and each stream goes on in a file of its own
//     that starts where the k-th ends, its 512 bytes there as signature
//     (the encoder resumes its search exactly there);
//   - they part on the first record: the stream already there keeps that
//     one, and both go on from its end.
//
// Two records are in common also when they differ only in their plain
// size: a plain block's in a `.zlx` file is a bound, so one record of the
// larger size serves both streams, and the records in common then go into a
// `.zlx` file (a `.zlm` record must hold the exact size).  A sub-block
// chunk's plain size says nothing the chunk does not (its headers hold the
// sizes); its record takes the larger one too, in a file of either kind.
//
// The pieces are placed in turn by the same rule, since the bytes at a cut
// may again begin another stream.  Cutting a stream already in the database
// needs its bytes, read again from the input file its sidecar names; where
// that file is gone or has changed, or the file is not one that add named
// (add never removes a file named otherwise, such as one made by hand), the
// new stream is written as it is and the two share a signature, as `check`
// then reports.  Every cut moves a stream's start forward in its own file, so
// placing ends.
//
// Streams of one signature that are in the database side by side (written so
// while an input was not at hand, or the files of two databases copied into
// one) are placed again by the same rule, from their inputs, the first time a
// stream of that signature is placed: each after the first in database order,
// before the stream that met them, as one run would have placed them.  Only
// files that add named and whose inputs are at hand are placed again, and
// only where the first is such a file too; the others stay as they are.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/MappedFile.h"
#include "database/Database.h"
#include "database/DatabaseFile.h"
#include "database/DatabaseReader.h"
#include "dbtool/Origins.h"

namespace zeridez::dbtool {

// A stream to place: its records, relative to Start in the Size bytes at
// Data, and the inputs it came from (each origin's offset is Start there).
struct TNewStream {
    const uint8_t* Data = nullptr;
    int64_t Size = 0;
    int64_t Start = 0;
    std::vector<TChunkRecord> Records;
    TOrigins Origins;
    uint32_t Flags = 0;   // `.zlx` flags (ZlxRepeat)
    bool Bounds = false;  // its plain block sizes are bounds (it serves streams whose sizes differ)
};

// The bytes of a stream's database file and their kind: a `.zlm` file where
// its records are all of types 1 and 2, it has no flags and its plain sizes
// are exact, so that a database of level-12 streams is made of `.zlm` files
// only; `.zlx` otherwise.
std::vector<uint8_t> StreamFileBytes(const std::string& Signature, const std::vector<TChunkRecord>& Records,
                                     uint32_t Flags, bool Bounds, EDatabaseKind& Kind);

struct TPlacement {
    int64_t Written = 0;             // database files made
    std::string Target;              // the database file that holds the stream's first record, if any
    std::vector<std::string> Notes;  // what was done about shared signatures, for the report
    int64_t Lost = 0;                // records of the stream that the encoder will not meet
    int64_t Merged = 0;              // records of the stream served by one of another plain size
};

class TDatabaseIndex {
public:
    // Reads every database file below Directory that the encoder can load,
    // with its sidecar.  Directory must exist.
    explicit TDatabaseIndex(std::string Directory);

    // Writes Stream, cut as the rule above says, and the files it cuts.
    // Raises EZeridez when a file cannot be written.
    TPlacement Place(const TNewStream& Stream);

    // Releases the input files mapped again to cut streams.
    void ForgetSources() { FSources.clear(); }

private:
    // Own: a piece of the stream being placed, not of a stream it cut.
    struct TPiece {
        TNewStream Stream;
        bool Own;
    };
    struct TEntry {
        std::string Path;
        std::vector<TChunkRecord> Records;
        TOrigins Origins;
        uint32_t Flags = 0;
        bool Bounds = false;  // a `.zlx` file's: its plain block sizes are bounds
    };

    // Writes a database file (or adds the origins to the identical one
    // already there) and returns its path; Written counts a new file.  A
    // stream that is there already without the flags it is now given, or as
    // a `.zlm` file where it now needs bounds, is written again with them,
    // and the file without them removed: the same stream is never in the
    // database twice.
    std::string Write(const std::string& Signature, const std::vector<TChunkRecord>& Records, const TOrigins& Origins,
                      uint32_t Flags, bool Bounds, TPlacement& Placement);
    void AddOrigins(TEntry& Entry, const TOrigins& Origins);
    // The same stream, records and all, is in the database.
    bool Contains(const TNewStream& Stream) const;
    // Where the bytes of Entry's stream can be read again: a still unchanged
    // origin's file mapped, and the stream's start in it.
    bool FindSource(const std::string& Signature, const TEntry& Entry, TNewStream& Source);

    // The database file at Path is in the index.
    bool Holds(const std::string& Path) const;
    // Puts before Pending the streams of Signature's group after its first
    // that can be placed again, takes them out of the index, and adds their
    // files to Replaced; once per signature.  Returns whether it did.
    bool Mend(const std::string& Signature, std::deque<TPiece>& Pending, std::vector<std::string>& Replaced,
              TPlacement& Placement);

    std::string FDirectory;
    std::map<std::string, std::vector<TEntry>> FBySignature;
    std::set<std::string> FMended;  // signatures whose group Mend has seen
    std::map<std::string, std::unique_ptr<TMappedFile>> FSources;
};

}  // namespace zeridez::dbtool
