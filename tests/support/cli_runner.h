// Running the kivo-decode program from tests, with its status and both outputs captured.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::test {

// Runs the built kivo-decode as a shell would, with its output captured.
class CliTest : public ::testing::Test {
protected:
    ChildResult Run(const std::vector<std::string>& args) { return RunIn({}, args, "/dev/null"); }

    ChildResult RunWithInput(const std::vector<std::string>& args, const fs::path& input)
    {
        return RunIn({}, args, input);
    }

    ChildResult RunIn(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& input = "/dev/null")
    {
        ChildSetup setup;
        setup.cwd = cwd;
        setup.stdin_from = input;
        std::vector<std::string> argv{KIVO_DECODE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunChild(argv, setup, dir.path());
    }

    // A log file of `text` under the sandbox's data folder.
    fs::path Log(const std::string& relative, const std::string& text, std::size_t record = 1000)
    {
        const fs::path path = dir / "data" / relative;
        WriteLog(path, text, record);
        return path;
    }

    TempDir dir;
};

}  // namespace kivo::test
