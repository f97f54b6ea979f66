// Running the kivo-decode program from tests, with its status and both outputs captured.
#pragma once

#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace kivo::test {

// Builds one shell command line from the program's path, its arguments and file redirections, runs
// it, and reads the captured files back into a result. The run helpers all end in the one that
// takes a working directory. Captures sit directly in the fixture's temporary folder and log files
// below its data subfolder, which keeps the captures out of the way when a test decodes that
// subfolder.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the built kivo-decode as a shell would, with its output captured.
class CliTest : public ::testing::Test {
protected:
    CliResult Run(const std::vector<std::string>& args) { return RunIn({}, args, "/dev/null"); }

    CliResult RunWithInput(const std::vector<std::string>& args, const fs::path& input)
    {
        return RunIn({}, args, input);
    }

    CliResult RunIn(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& input = "/dev/null")
    {
        std::string command = cwd.empty() ? std::string() : "cd " + Quote(cwd.string()) + " && ";
        command += Quote(KIVO_DECODE_BIN);
        for (const std::string& a : args)
            command += " " + Quote(a);
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " <" + Quote(input.string());
        CliResult result;
        const int raw = std::system(command.c_str());
        // A process ended by a signal has no exit code; adding 128 to the signal number follows
        // the shell convention, so signal 11 gives 139.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        const Bytes o = ReadFile(out), e = ReadFile(err);
        result.out.assign(o.begin(), o.end());
        result.err.assign(e.begin(), e.end());
        return result;
    }

    fs::path Log(const std::string& relative, const std::string& text, std::size_t record = 1000)
    {
        const fs::path path = dir / "data" / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, writer::PackText(Text(text), record));
        return path;
    }

    TempDir dir;
};

}  // namespace kivo::test
