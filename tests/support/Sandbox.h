// Runs the real zeridez executable the way users do: from a directory of its
// own, beside its "zelk_data" directory and its liblz4.so.1 link, with bytes
// on standard input, capturing standard output, standard error and the exit
// status.  zeridez-db sits in the same directory, as it is installed.
#pragma once

#include <string>
#include <vector>

namespace zeridez::sandbox {

struct TRunOptions {
    // Standard input is written in pieces of this size (a pipe that delivers
    // small reads); 0 means as large as the pipe takes.
    size_t InputPiece = 0;
    // Take standard input from this file instead of a pipe.
    std::string InputFile;
    // Close the reading end of standard output after this many bytes
    // (a consumer like `head -c N`); negative reads everything.
    long long StdoutLimit = -1;
    // Kill the program with SIGKILL once this many bytes of standard output
    // have arrived (a crash or a power cut mid-run); the reading goes on to
    // the end of the pipe.  Negative never kills.
    long long KillAfterOutput = -1;
    // Restrict the process to the first processor, like `taskset -c 0`.
    bool OneProcessor = false;
    // Send standard output to this file (e.g. /dev/full) instead of a pipe.
    std::string OutputFile;
    // Start the program from its file and remove the file before it runs,
    // as when an installed program is replaced while it runs.
    bool DeletedExecutable = false;
    // Limit the address space, like `ulimit -v`; 0 means no limit.
    unsigned long long AddressSpaceLimit = 0;
    // Limit the size of files the program writes, like `ulimit -f` (a write
    // past it kills the program with SIGXFSZ); 0 means no limit.
    unsigned long long FileSizeLimit = 0;
};

struct TRunResult {
    int Status = -1;  // exit status, or 128 + signal
    std::string Out;
    std::string Err;
};

class TSandbox {
public:
    // WithLibrary = false leaves liblz4.so.1 out of the directory.
    explicit TSandbox(bool WithLibrary = true);
    ~TSandbox();
    TSandbox(const TSandbox&) = delete;
    TSandbox& operator=(const TSandbox&) = delete;

    const std::string& Dir() const { return FDir; }
    std::string DatabaseDir() const { return FDir + "/zelk_data"; }
    std::string Executable() const { return FDir + "/zeridez"; }
    std::string DbExecutable() const { return FDir + "/zeridez-db"; }

    TRunResult Run(const std::vector<std::string>& Arguments, const std::string& Input,
                   const TRunOptions& Options = {}) const;
    // The same for zeridez-db.
    TRunResult RunDb(const std::vector<std::string>& Arguments, const std::string& Input = {},
                     const TRunOptions& Options = {}) const;

private:
    TRunResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                          const std::string& Input, const TRunOptions& Options) const;

    std::string FDir;
};

// The real file behind the test program's own liblz4.so.1 link.
std::string Lz4LibraryFile();

}  // namespace zeridez::sandbox
