// Picking the paths out of the window's command line.
#include "app/open_arguments.h"

// Filters the arguments in one pass, keeping their order and any duplicates, and makes each kept
// path absolute.
std::vector<kivo::Path> PathsFromArguments(const std::vector<kivo::Path>& arguments)
{
    std::vector<kivo::Path> paths;
    bool options_ended = false;
    for (const kivo::Path& argument : arguments) {
        const auto& text = argument.native();
        // Only the first "--" is swallowed; a second one counts as a path.
        if (!options_ended && text.size() == 2 && text[0] == '-' && text[1] == '-') {
            options_ended = true;
            continue;
        }
        if (text.empty() || (!options_ended && text[0] == '-'))
            continue;
        std::error_code ec;
        const kivo::Path absolute = std::filesystem::absolute(argument, ec);
        // If the current folder can't be resolved, the path is kept as given.
        paths.push_back(ec ? argument : absolute);
    }
    return paths;
}
