#include "dbtool/DatabaseIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "codec/Chunk.h"
#include "codec/Setting.h"
#include "common/Errors.h"
#include "common/FileWriting.h"
#include "database/DatabaseReader.h"
#include "database/DatabaseWriter.h"

namespace zeridez::dbtool {

namespace {

int64_t EndOf(const TChunkRecord& Record) { return int64_t{Record.StartOffset} + Record.PackedSize; }

std::string Hex(int64_t Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
    return Text;
}

std::string SignatureAt(const TNewStream& Stream) {
    return std::string(reinterpret_cast<const char*>(Stream.Data + Stream.Start), SignatureSize);
}

// The part of Stream from Cut bytes past its start on: the records that
// begin there or later, the start and every origin moved to Cut.
TNewStream RestOf(const TNewStream& Stream, int64_t Cut) {
    TNewStream Rest = Stream;
    Rest.Start = Stream.Start + Cut;
    Rest.Records.clear();
    for (const TChunkRecord& Record : Stream.Records)
        if (Record.StartOffset >= Cut)
            Rest.Records.push_back({static_cast<int32_t>(Record.StartOffset - Cut), Record.UnpackedSize,
                                    Record.PackedSize, Record.ChunkType});
    for (TOrigin& Origin : Rest.Origins) Origin.Offset += Cut;
    return Rest;
}

// Whether a chunk's plain size is only a bound in a `.zlx` record: a plain
// block's, of any setting or none.  A sub-block chunk's headers hold its
// sizes, so its record's plain size is a hint in either kind of file.
bool PlainBlockRecord(const TChunkRecord& Record) {
    const std::optional<TSetting> Setting = ParseSettingType(Record.ChunkType);
    return !(Setting && Setting->Form == ESettingForm::SubBlocks);
}

// Whether one record can stand for both Known and New: the same chunk place,
// packed size and type, the plain sizes alike or taken as bounds.
bool InCommon(const TChunkRecord& Known, const TChunkRecord& New) {
    return Known.StartOffset == New.StartOffset && Known.PackedSize == New.PackedSize &&
           Known.ChunkType == New.ChunkType;
}

std::string Describe(const TOrigins& Origins) { return Origins.empty() ? "a stream" : OriginsText(Origins); }

std::string Called(const std::string& Path, const TOrigins& Origins) {
    return Path + (Origins.empty() ? "" : " (from " + OriginsText(Origins) + ")");
}

// Removes the database files at Paths, with their sidecars.
void Remove(const std::vector<std::string>& Paths, TPlacement& Placement) {
    for (const std::string& Path : Paths) {
        if (::unlink(Path.c_str()) != 0) {
            Placement.Notes.push_back("cannot remove " + Path + ": " + std::strerror(errno) +
                                      "; it shares its signature with what replaces it");
            continue;
        }
        const std::string Sidecar = OriginsPath(Path);
        if (!Sidecar.empty()) ::unlink(Sidecar.c_str());
    }
}

}  // namespace

std::vector<uint8_t> StreamFileBytes(const std::string& Signature, const std::vector<TChunkRecord>& Records,
                                     uint32_t Flags, bool Bounds, EDatabaseKind& Kind) {
    const auto* Head = reinterpret_cast<const uint8_t*>(Signature.data());
    const bool Extended =
        Flags != 0 || Bounds || std::any_of(Records.begin(), Records.end(), [](const TChunkRecord& Record) {
            return Record.ChunkType != ChunkSubBlocks && Record.ChunkType != ChunkPlainBlock;
        });
    Kind = Extended ? EDatabaseKind::Zlx : EDatabaseKind::Zlm;
    return Extended ? EncodeZlxFile(Flags, Head, Records) : EncodeDatabaseFile(Head, Records);
}

namespace {

// The name add gives the database file of a stream.
std::string NameOf(const std::string& Signature, const std::vector<TChunkRecord>& Records, uint32_t Flags,
                   bool Bounds) {
    EDatabaseKind Kind = EDatabaseKind::Zlm;
    const std::vector<uint8_t> Bytes = StreamFileBytes(Signature, Records, Flags, Bounds, Kind);
    return StreamFileName(Bytes, Kind);
}

}  // namespace

TDatabaseIndex::TDatabaseIndex(std::string Directory) : FDirectory(std::move(Directory)) {
    for (const std::string& Path : ListDatabaseFiles(FDirectory)) {
        TDatabaseFile File = ReadDatabaseFile(Path);
        if (!File.Problem.empty() || !File.Skipped.empty() || File.Records.empty()) continue;
        FBySignature[File.Signature].push_back(
            {Path, std::move(File.Records), ReadOrigins(Path), File.Flags, File.Kind == EDatabaseKind::Zlx});
    }
}

void TDatabaseIndex::AddOrigins(TEntry& Entry, const TOrigins& Origins) {
    bool Changed = false;
    for (const TOrigin& Origin : Origins) {
        // One line per place in an input; a file changed since replaces its line.
        const auto Same = std::find_if(Entry.Origins.begin(), Entry.Origins.end(), [&](const TOrigin& Known) {
            return Known.Path == Origin.Path && Known.Offset == Origin.Offset;
        });
        if (Same != Entry.Origins.end() && *Same == Origin) continue;
        if (Same != Entry.Origins.end())
            *Same = Origin;
        else
            Entry.Origins.push_back(Origin);
        Changed = true;
    }
    const std::string Sidecar = OriginsPath(Entry.Path);
    if (Changed && !Sidecar.empty()) WriteFileAtomically(FDirectory, Sidecar, EncodeOrigins(Entry.Origins));
}

std::string TDatabaseIndex::Write(const std::string& Signature, const std::vector<TChunkRecord>& Records,
                                  const TOrigins& Origins, uint32_t Flags, bool Bounds, TPlacement& Placement) {
    std::vector<TEntry>& Group = FBySignature[Signature];
    TOrigins Before;
    for (auto Entry = Group.begin(); Entry != Group.end(); ++Entry) {
        if (Entry->Records != Records) continue;
        // Exact sizes are bounds too: a `.zlx` file serves what the `.zlm`
        // file of the same records would.
        if ((Entry->Flags | Flags) == Entry->Flags && (Entry->Bounds || !Bounds)) {
            AddOrigins(*Entry, Origins);
            return Entry->Path;
        }
        // Given more now: the file with it replaces this one, once written.
        const bool MoreFlags = (Entry->Flags | Flags) != Entry->Flags;
        Flags |= Entry->Flags;
        Bounds = Bounds || Entry->Bounds;
        Before = Entry->Origins;
        Placement.Notes.push_back(
            Entry->Path + " is written again, " +
            (MoreFlags ? "as a stream used at every place it occurs" : "as a .zlx file whose plain sizes are bounds"));
        std::vector<std::string> Old{Entry->Path};
        Group.erase(Entry);
        const std::string Path = Write(Signature, Records, Before, Flags, Bounds, Placement);
        AddOrigins(Group.back(), Origins);
        // Never the file just written: other bytes give another name.
        if (Path != Old.front()) Remove(Old, Placement);
        return Path;
    }
    EDatabaseKind Kind = EDatabaseKind::Zlm;
    const std::vector<uint8_t> Bytes = StreamFileBytes(Signature, Records, Flags, Bounds, Kind);
    // A file of that name that the index does not hold (one it passed over)
    // is left as it is where it holds these bytes, and stops the placing
    // otherwise.
    const TWrittenFile File = WriteStreamFile(FDirectory, Kind, Bytes);
    const std::string& Path = File.Path;
    Placement.Written += File.Made ? 1 : 0;
    // Every `.zlx` file's plain sizes are bounds, whatever made it one.
    Group.push_back({Path, Records, {}, Flags, Kind == EDatabaseKind::Zlx});
    AddOrigins(Group.back(), Origins);
    return Path;
}

bool TDatabaseIndex::FindSource(const std::string& Signature, const TEntry& Entry, TNewStream& Source) {
    for (const TOrigin& Origin : Entry.Origins) {
        std::unique_ptr<TMappedFile>& File = FSources[Origin.Path];
        if (!File) {
            try {
                File = std::make_unique<TMappedFile>(Origin.Path);
            } catch (const EZeridez&) {
                FSources.erase(Origin.Path);
                continue;
            }
        }
        if (File->Size != Origin.FileSize || File->Modified != Origin.Modified ||
            Origin.Offset + SignatureSize > File->Size ||
            std::memcmp(File->Data + Origin.Offset, Signature.data(), SignatureSize) != 0)
            continue;
        Source.Data = File->Data;
        Source.Size = File->Size;
        Source.Start = Origin.Offset;
        Source.Records = Entry.Records;
        Source.Origins = Entry.Origins;
        Source.Flags = Entry.Flags;
        Source.Bounds = Entry.Bounds;
        return true;
    }
    return false;
}

bool TDatabaseIndex::Holds(const std::string& Path) const {
    return std::any_of(FBySignature.begin(), FBySignature.end(), [&](const auto& Group) {
        return std::any_of(Group.second.begin(), Group.second.end(),
                           [&](const TEntry& Entry) { return Entry.Path == Path; });
    });
}

bool TDatabaseIndex::Mend(const std::string& Signature, std::deque<TPiece>& Pending, std::vector<std::string>& Replaced,
                          TPlacement& Placement) {
    std::vector<TEntry>& Group = FBySignature[Signature];
    if (Group.size() < 2 || !FMended.insert(Signature).second) return false;
    // The others are placed against the first, which must then be one that
    // add may cut: else each would only be written as it is again.
    const TEntry& First = Group.front();
    TNewStream FirstSource;
    if (First.Path != FDirectory + "/" + NameOf(Signature, First.Records, First.Flags, First.Bounds) ||
        !FindSource(Signature, First, FirstSource))
        return false;
    std::vector<TPiece> Again;
    for (auto Entry = Group.begin() + 1; Entry != Group.end();) {
        TNewStream Source;
        // Only a file that add named is placed again, as only such a file is
        // ever replaced.
        if (Entry->Path != FDirectory + "/" + NameOf(Signature, Entry->Records, Entry->Flags, Entry->Bounds) ||
            !FindSource(Signature, *Entry, Source)) {
            ++Entry;
            continue;
        }
        Placement.Notes.push_back(Called(Entry->Path, Entry->Origins) + " shares its signature with " +
                                  Called(Group.front().Path, Group.front().Origins) + ": placed again");
        Replaced.push_back(Entry->Path);
        Again.push_back({std::move(Source), false});
        Entry = Group.erase(Entry);
    }
    // Before the piece that met them, as one run would have placed them.
    for (auto Piece = Again.rbegin(); Piece != Again.rend(); ++Piece) Pending.push_front(std::move(*Piece));
    return !Again.empty();
}

bool TDatabaseIndex::Contains(const TNewStream& Stream) const {
    if (Stream.Start + SignatureSize > Stream.Size) return false;
    const auto Group = FBySignature.find(SignatureAt(Stream));
    return Group != FBySignature.end() &&
           std::any_of(Group->second.begin(), Group->second.end(),
                       [&](const TEntry& Entry) { return Entry.Records == Stream.Records; });
}

TPlacement TDatabaseIndex::Place(const TNewStream& Stream) {
    TPlacement Placement;
    // The database file with the stream's first record, for the report.
    const auto Target = [&Placement](const TPiece& Piece, const std::string& Path) {
        if (Piece.Own && Placement.Target.empty()) Placement.Target = Path;
    };
    std::deque<TPiece> Pending{{Stream, true}};
    // Files cut in two go only once all their pieces are written: a failure
    // on the way leaves the whole one beside them, never a stream lost.
    std::vector<std::string> Replaced;
    while (!Pending.empty()) {
        const TPiece Piece = std::move(Pending.front());
        Pending.pop_front();
        const TNewStream& New = Piece.Stream;
        if (New.Records.empty()) continue;
        if (New.Start + SignatureSize > New.Size) {
            Placement.Notes.push_back(std::to_string(New.Records.size()) + " chunks of " + Describe(New.Origins) +
                                      " lost: too close to the end of its file to begin a stream there");
            if (Piece.Own) Placement.Lost += static_cast<int64_t>(New.Records.size());
            continue;
        }
        const std::string Signature = SignatureAt(New);
        if (Mend(Signature, Pending, Replaced, Placement)) {
            Pending.push_front(Piece);
            continue;
        }
        const std::vector<TEntry>& Group = FBySignature[Signature];
        if (Group.empty() || Contains(New)) {
            Target(Piece, Write(Signature, New.Records, New.Origins, New.Flags, New.Bounds, Placement));
            continue;
        }
        const TEntry Known = Group.front();
        size_t Shared = 0;
        while (Shared < Known.Records.size() && Shared < New.Records.size() &&
               InCommon(Known.Records[Shared], New.Records[Shared]))
            ++Shared;
        // What stays under the signature: the records in common, each with
        // the larger plain size of the two, or where there are none the first
        // one of the stream already there.
        std::vector<TChunkRecord> Kept(
            Known.Records.begin(), Known.Records.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(Shared, 1)));
        int64_t OtherSize = 0;
        bool Bounds = Known.Bounds || (Shared > 0 && New.Bounds);
        for (size_t I = 0; I < Shared; ++I) {
            if (New.Records[I].UnpackedSize == Kept[I].UnpackedSize) continue;
            ++OtherSize;
            Bounds = Bounds || PlainBlockRecord(Kept[I]);
            Kept[I].UnpackedSize = std::max(Kept[I].UnpackedSize, New.Records[I].UnpackedSize);
        }
        const int64_t Cut = EndOf(Kept.back());
        const bool KnownStays = Kept.size() == Known.Records.size();
        // The file there stays as it is, or another replaces it: the first
        // part of it, or its records with larger sizes or as bounds.
        const bool KnownChanges = !KnownStays || Kept != Known.Records || Bounds != Known.Bounds;
        // A record of no size, or one before the stream, would not move the
        // start forward; and only files that add named are replaced, not
        // those named otherwise (made by hand, or by another layout).
        std::string Stays;
        if (Cut <= 0 || std::any_of(Kept.begin(), Kept.end(), [](const TChunkRecord& Record) {
                return Record.StartOffset < 0 || Record.PackedSize <= 0;
            }))
            Stays = "whose records cannot be cut (see check)";
        else if (KnownChanges &&
                 Known.Path != FDirectory + "/" + NameOf(Signature, Known.Records, Known.Flags, Known.Bounds))
            Stays = "a file that add did not name, which it never removes";
        TNewStream KnownSource;
        if (Stays.empty() && !KnownStays && !FindSource(Signature, Known, KnownSource))
            Stays = "whose input file is not at hand or has changed (add that file again, then this one)";
        if (!Stays.empty()) {
            Target(Piece, Write(Signature, New.Records, New.Origins, New.Flags, New.Bounds, Placement));
            Placement.Notes.push_back(Describe(New.Origins) + " has the signature of " +
                                      Called(Known.Path, Known.Origins) + ", " + Stays +
                                      ": written as it is, and the encoder follows only one of the two");
            continue;
        }
        // The stream begins where the kept records are: its origin is theirs.
        TOrigins KeptOrigins = Known.Origins;
        if (Shared > 0)
            for (const TOrigin& Origin : New.Origins)
                if (std::find(KeptOrigins.begin(), KeptOrigins.end(), Origin) == KeptOrigins.end())
                    KeptOrigins.push_back(Origin);
        TNewStream Rest = RestOf(New, Cut);
        std::string Note = Describe(New.Origins) + " begins like " + Called(Known.Path, Known.Origins) +
                           (Shared == 0 ? " but its first chunk differs, which stays with the one in the database"
                                        : ": " + std::to_string(Shared) + " chunks in common") +
                           (OtherSize == 0 ? ""
                                           : " (" + std::to_string(OtherSize) +
                                                 " of another plain size, whose record holds the larger)");
        // What goes on past the records in common.
        const std::string GoesOn = !KnownStays
                                       ? (Rest.Records.empty() ? "the one in the database goes on in a file of its own"
                                                               : "each goes on in a database file of its own")
                                   : Rest.Records.empty() ? ""
                                                          : "the new one goes on in a database file of its own";
        if (!GoesOn.empty())
            Note += "; from byte " + Hex(Cut) + " of the stream on, " + GoesOn;
        else if (Shared > 0)
            Note += "; one database file serves both";
        if (!KnownChanges) {
            // Placed before: the same input, among the origins where they
            // share records, or else with its rest there already.
            const bool Again = Shared > 0 ? std::all_of(New.Origins.begin(), New.Origins.end(),
                                                        [&](const TOrigin& Origin) {
                                                            return std::find(Known.Origins.begin(), Known.Origins.end(),
                                                                             Origin) != Known.Origins.end();
                                                        })
                                          : Contains(Rest);
            AddOrigins(FBySignature[Signature].front(), KeptOrigins);
            if (Shared > 0) Target(Piece, Known.Path);
            if (Again) Note.clear();
        } else {
            const std::string Path = Write(Signature, Kept, KeptOrigins, Known.Flags | New.Flags, Bounds, Placement);
            if (Shared > 0) Target(Piece, Path);
            if (Path != Known.Path) {
                std::vector<TEntry>& Same = FBySignature[Signature];
                const auto Gone = std::remove_if(Same.begin(), Same.end(),
                                                 [&](const TEntry& Entry) { return Entry.Path == Known.Path; });
                // Where only its sizes became bounds, Write replaced it itself.
                if (Gone != Same.end()) Replaced.push_back(Known.Path);
                Same.erase(Gone, Same.end());
            }
            if (!KnownStays) Pending.push_back({RestOf(KnownSource, Cut), false});
        }
        if (!Note.empty()) Placement.Notes.push_back(Note);
        if (Piece.Own) Placement.Merged += OtherSize;
        // What neither the kept records nor the rest hold: chunks that the
        // first chunk of the stream already there overlaps.
        if (Piece.Own)
            Placement.Lost += std::max<int64_t>(
                0, static_cast<int64_t>(New.Records.size()) - static_cast<int64_t>(Shared + Rest.Records.size()));
        Pending.push_front({std::move(Rest), Piece.Own});
    }
    // A file placed again may have come out as it was: it stays.
    std::erase_if(Replaced, [this](const std::string& Path) { return Holds(Path); });
    Remove(Replaced, Placement);
    return Placement;
}

}  // namespace zeridez::dbtool
