// The commands of zeridez-db, each run by the entry point with its parsed
// options.  A command returns the exit status (0, or 1 for a failure it has
// reported itself); failures it does not handle are raised as exceptions and
// reported by the entry point as one line.
#pragma once

#include <string>
#include <vector>

namespace zeridez::dbtool {

struct TOptions {
    std::string Database;  // the database directory
    bool All = false;      // add: a record for every chunk that decodes
    bool Verbose = false;  // add: one line per stream
    bool Repeat = false;   // add: every stream may be used wherever its signature matches
    std::vector<std::string> Files;
};

int RunAdd(const TOptions& Options);
// Files holds the one file to pack; Database is ignored: add writes a
// private database for the file, which the encoder then reads.  Writes the
// container to standard output.  Needs LZ4 bound, as add does.
int RunPack(const TOptions& Options);
int RunList(const TOptions& Options);
int RunCheck(const TOptions& Options);
// Files holds at most one container path; none reads standard input.
int RunStat(const TOptions& Options);
// Database is the directory zeridez would read; LibraryPath the library it
// would load.
int RunDoctor(const TOptions& Options, const std::string& LibraryPath);

}  // namespace zeridez::dbtool
