// The command-line shape shared by the baseline programs: every .kivo named or found below a named folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kivo::bench {

// Calls decode(input, output) for each log file, the output named as
// kivo-decode names it, so every program of the benchmark does the same work.
template <typename Decode>
int ForEachLogFile(int argc, char** argv, Decode decode)
{
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    auto one = [&](const fs::path& input) {
        std::string output = input.string();
        output.replace(output.size() - 5, 5, "_.log");
        return decode(input.c_str(), output.c_str());
    };
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (!fs::is_directory(argv[i])) {
            ok = one(argv[i]) && ok;
            continue;
        }
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(argv[i]))
            if (e.is_regular_file() && e.path().extension() == ".kivo")
                ok = one(e.path()) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace kivo::bench
