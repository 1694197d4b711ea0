// Child-process runner for main-loop tests on the fake backend: the child
// plays the script with its standard output in a temporary file and writes
// its recorded calls to another; the parent collects both after it exits.
#include "fake_run.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main_loop.h"

// The child wrote through the same open file, so the shared offset stands at the end of its text
// until the rewind.
static std::string readAll(FILE* file) {
    std::string text;
    fflush(file);
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

FakeRun runDemoOnFake(const FakeScript& script) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    FILE* calls = tmpfile();
    // Text still buffered here would be copied by fork, and the child's own flush would then put
    // it into the captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        // Set after the fork, so the parent's script and call list stay untouched.
        fakeScript = script;
        fakeCalls.clear();
        std::vector<char*> argv = {(char*)"vitrea"};
        for (const std::string& arg : script.arguments) argv.push_back((char*)arg.c_str());
        argv.push_back(nullptr);
        int status = runDemo((int)argv.size() - 1, argv.data());
        fflush(stdout);
        fflush(stderr);
        for (const std::string& call : fakeCalls) fprintf(calls, "%s\n", call.c_str());
        fflush(calls);
        // Leaves without exit handlers or stdio flushing, hence the explicit flushes above.
        _exit(status);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);

    FakeRun run;
    // A child killed by signal 11 gives 139.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = readAll(out);
    run.err = readAll(err);
    std::string lines = readAll(calls);
    // Each newline closes one call, so "a\nb\n" gives two entries and an empty file none.
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
        run.calls.push_back(lines.substr(start, end - start));
    fclose(out);
    fclose(err);
    fclose(calls);
    return run;
}

std::string progressOf(const std::string& out) {
    static const std::string rendering =
        "\nRendering (Close this window or Esc on render window to abort)\n\n";
    size_t at = out.find(rendering);
    return at == std::string::npos ? std::string() : out.substr(at + rendering.size());
}

// Adds 1 per match: "renderFrame" counts "renderFrame 0.5", and an empty prefix counts every call.
int countCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    for (const std::string& call : calls) n += call.compare(0, prefix.size(), prefix) == 0;
    return n;
}
