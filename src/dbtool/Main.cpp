// The entry point of zeridez-db: parses the command line, binds LZ4 from
// beside this program, finds the database zeridez reads (pack makes its
// own), runs one command.
//
// Unix conventions: --help and --version on standard output with status 0;
// a bad command line prints the usage on standard error with status 2; any
// other failure is one line "zeridez-db: ..." on standard error, status 1.

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "codec/Lz4Binding.h"
#include "common/Path.h"
#include "common/Printable.h"
#include "common/Process.h"
#include "database/Database.h"
#include "dbtool/Commands.h"

namespace {

using zeridez::dbtool::TOptions;

constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;
constexpr const char* Version = "zeridez-db 1.0";
constexpr const char* ZeridezName = "zeridez";

constexpr const char* Usage =
    "usage: zeridez-db add [--db DIR] [--all] [--repeat] [-v] FILE...\n"
    "       zeridez-db pack [-v] FILE > CONTAINER\n"
    "       zeridez-db list [--db DIR]\n"
    "       zeridez-db check [--db DIR]\n"
    "       zeridez-db stat [FILE]\n"
    "       zeridez-db doctor [--db DIR]\n"
    "       zeridez-db --help | --version\n"
    "\n"
    "  add     find the LZ4 streams in each FILE and write a database file for\n"
    "          each stream with chunks that zeridez e will keep\n"
    "  pack    add FILE to a private database, removed afterwards, and write\n"
    "          what zeridez e makes of FILE with it to standard output\n"
    "  list    one line per database file, and a total\n"
    "  check   what in the database would stop zeridez e or be ignored by it\n"
    "  stat    what a container (standard input by default) holds\n"
    "  doctor  the LZ4 library, its reference bytes, the database, processors\n"
    "\n"
    "  --db DIR   the database directory (default: the zelk_data beside zeridez)\n"
    "  --all      add: a record for every chunk that decodes, kept or not\n"
    "  --repeat   add: streams the encoder may use at every place they occur\n"
    "  -v         add and pack: one line per stream\n";

// Not derived from std::exception, so main's handlers tell a bad command line, which gets the
// usage and status 2, from a failure while running.
struct TUsageError {
    std::string Text;
};

// The newline is added after Printable has treated the text, so it stays a real line end whatever
// the message holds.
void Fail(const std::string& Text) {
    const std::string Line = "zeridez-db: " + zeridez::Printable(Text) + "\n";
    std::fputs(Line.c_str(), stderr);
}

struct TParsed {
    std::string Command;
    TOptions Options;
    // Tells "no --db" from "--db with an empty name": the first gets the default directory, the
    // second is a usage error.
    bool DatabaseGiven = false;
};

TParsed Parse(int Count, char** Arguments) {
    TParsed Parsed;
    if (Count < 2) throw TUsageError{"no command"};
    Parsed.Command = Arguments[1];
    const std::string& Command = Parsed.Command;
    if (Command != "add" && Command != "pack" && Command != "list" && Command != "check" && Command != "stat" &&
        Command != "doctor")
        throw TUsageError{"unknown command '" + Command + "'"};
    bool OptionsEnded = false;
    for (int I = 2; I < Count; ++I) {
        const std::string Word = Arguments[I];
        if (!OptionsEnded && Word == "--") {
            OptionsEnded = true;
        } else if (!OptionsEnded && Word.size() > 1 && Word[0] == '-') {
            const bool TakesDatabase = Command != "stat" && Command != "pack";
            if (TakesDatabase && Word == "--db") {
                if (++I == Count) throw TUsageError{"--db needs a directory"};
                Parsed.Options.Database = Arguments[I];
                Parsed.DatabaseGiven = true;
            } else if (TakesDatabase && Word.rfind("--db=", 0) == 0) {
                Parsed.Options.Database = Word.substr(5);
                Parsed.DatabaseGiven = true;
            } else if (Command == "add" && Word == "--all") {
                Parsed.Options.All = true;
            } else if (Command == "add" && Word == "--repeat") {
                Parsed.Options.Repeat = true;
            } else if ((Command == "add" || Command == "pack") && (Word == "-v" || Word == "--verbose")) {
                Parsed.Options.Verbose = true;
            } else {
                throw TUsageError{"unknown option '" + Word + "' for " + Command};
            }
        } else {
            Parsed.Options.Files.push_back(Word);
        }
    }
    if (Parsed.DatabaseGiven && Parsed.Options.Database.empty()) throw TUsageError{"--db needs a directory"};
    if (Command == "add" && Parsed.Options.Files.empty()) throw TUsageError{"add needs at least one FILE"};
    if (Command == "pack" && Parsed.Options.Files.size() != 1) throw TUsageError{"pack takes one FILE"};
    if (Command == "stat" && Parsed.Options.Files.size() > 1) throw TUsageError{"stat reads one container"};
    if ((Command == "list" || Command == "check" || Command == "doctor") && !Parsed.Options.Files.empty())
        throw TUsageError{Command + " takes no FILE"};
    return Parsed;
}

// add and pack compress with the library beside this program, which is the
// one beside zeridez when the two are installed together.
void BindLz4(const std::string& Home) {
    if (!Home.empty()) zeridez::LoadLz4(Home + zeridez::Lz4LibraryName);
    if (!zeridez::Lz4Loaded())
        throw std::runtime_error("cannot load " + std::string(zeridez::Lz4LibraryName) + " from " +
                                 (Home.empty() ? std::string("(unknown directory)") : Home));
}

int Run(TParsed& Parsed) {
    const std::string Home = zeridez::ExecutableDirectory();
    // pack encodes in this process with a database of its own: it needs
    // neither zeridez nor the installed database.
    if (Parsed.Command == "pack") {
        BindLz4(Home);
        return zeridez::dbtool::RunPack(Parsed.Options);
    }
    // zeridez finds its library and database beside its own real file; the
    // zeridez meant is the one beside this program.
    const std::string ZeridezFile = Home.empty() ? std::string() : zeridez::RealPath(Home + ZeridezName);
    const std::string ZeridezHome = zeridez::DirectoryOf(ZeridezFile);
    if (Parsed.Command == "stat") return zeridez::dbtool::RunStat(Parsed.Options);
    if (!Parsed.DatabaseGiven) {
        if (ZeridezHome.empty())
            throw std::runtime_error("no " + std::string(ZeridezName) + " beside this program in " +
                                     (Home.empty() ? std::string("(unknown directory)") : Home) +
                                     "; give the database with --db DIR");
        Parsed.Options.Database = ZeridezHome + zeridez::DatabaseDirectoryName;
    }
    while (Parsed.Options.Database.size() > 1 && Parsed.Options.Database.back() == '/')
        Parsed.Options.Database.pop_back();
    if (Parsed.Command == "doctor") {
        std::printf("zeridez      %s\n",
                    ZeridezFile.empty() ? "not found beside this program" : zeridez::Printable(ZeridezFile).c_str());
        return zeridez::dbtool::RunDoctor(Parsed.Options,
                                          ZeridezHome.empty() ? std::string() : ZeridezHome + zeridez::Lz4LibraryName);
    }
    // Both tell whether zeridez uses each verdict store: the library it
    // loads is the one a store must belong to.
    if ((Parsed.Command == "list" || Parsed.Command == "check") && !(ZeridezHome.empty() && Home.empty()))
        zeridez::LoadLz4((ZeridezHome.empty() ? Home : ZeridezHome) + zeridez::Lz4LibraryName);
    if (Parsed.Command == "list") return zeridez::dbtool::RunList(Parsed.Options);
    if (Parsed.Command == "check") return zeridez::dbtool::RunCheck(Parsed.Options);
    BindLz4(Home);
    return zeridez::dbtool::RunAdd(Parsed.Options);
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
    // With the signal ignored, writing to a closed pipe fails with an error instead of killing the
    // process, so the output checks below can report it.
    std::signal(SIGPIPE, SIG_IGN);
    // A file past `ulimit -f` is a failed write to report, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    if (ArgumentCount == 2 && std::string(Arguments[1]) == "--help") {
        std::fputs(Usage, stdout);
        // Standard output is buffered, so a full disk may only show at the flush; ferror adds any
        // write that failed earlier.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : FailureStatus;
    }
    if (ArgumentCount == 2 && std::string(Arguments[1]) == "--version") {
        std::printf("%s\n", Version);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : FailureStatus;
    }
    int Status = 0;
    try {
        TParsed Parsed = Parse(ArgumentCount, Arguments);
        Status = Run(Parsed);
        // Overrides even a successful command: a listing that did not reach its reader must not
        // end with status 0.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            Fail("cannot write to standard output");
            Status = FailureStatus;
        }
    } catch (const TUsageError& Error) {
        Fail(Error.Text);
        std::fputs(Usage, stderr);
        Status = UsageStatus;
    } catch (const std::bad_alloc&) {
        // Pushes out what the command printed so far, so that it comes before the error line when
        // both streams go to one place. This handler has to stand before the one for
        // std::exception, which would also match bad_alloc.
        std::fflush(stdout);
        Fail("out of memory");
        Status = FailureStatus;
    } catch (const std::exception& Error) {
        std::fflush(stdout);
        Fail(Error.what());
        Status = FailureStatus;
    }
    // Placed after the handlers so that it runs for failed commands as well, including those that
    // never got as far as loading the library.
    zeridez::ReleaseLz4();
    return Status;
}
