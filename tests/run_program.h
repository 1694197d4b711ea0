// Runs a built program from a test: fork and exec, its standard streams into
// files, its exit status or the signal that ended it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
    int status;       // exit status, or -1 if it did not exit normally
    int signal;       // the signal that ended it, or 0
    std::string out;  // standard output, if it went to a file that finishProgram was given
    std::string err;  // standard error, likewise
};

// The whole file; empty if it cannot be read.
std::string readFile(const std::string& path);

// Starts `program` with `args`. Standard output and standard error go to the
// files named (created or emptied), or stay the caller's where a name is empty.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath);

// Waits for the program and reads the files named (empty names: nothing to
// read). The files stay where they are.
ProgramResult finishProgram(pid_t pid, const std::string& outPath, const std::string& errPath);

// startProgram then finishProgram with the same files.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outPath, const std::string& errPath);

// Runs `program` with standard output and standard error a pipe whose reader
// has gone, as in `program 2>&1 | head -0`: every write to them fails (or
// raises SIGPIPE).
ProgramResult runProgramIntoClosedPipe(const std::string& program, const std::vector<std::string>& args);
