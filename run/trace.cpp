// Trace texts and where they go on each platform.
#include "run/trace.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kivo {

// Builds the trace texts of a log file from native path strings and writes a text to the
// platform's trace channel.
void WriteTrace(const PathString& text)
{
#ifdef _WIN32
    OutputDebugStringW(text.c_str());
#else
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
#endif
}

PathString InputTrace(const Path& input)
{
    PathString text = input.native();
    // Added one by one with a cast, because the path's character type is wide on Windows and
    // narrow elsewhere.
    for (const char c : {'\r', '\n', 'n', 'e', 'w', ' ', 'F', 'I', 'L', 'E', ':'})
        text.push_back(static_cast<PathString::value_type>(c));
    return text;
}

PathString OutputTrace(const Path& output)
{
    PathString text = output.native();
    text.push_back('\r');
    text.push_back('\n');
    return text;
}

}  // namespace kivo
