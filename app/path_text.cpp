// Path conversions for the window.
#include "app/path_text.h"

#include <string>

namespace kivo::app {

Path PathFromWx(const wxString& text)
{
#ifdef _WIN32
    return Path(text.ToStdWstring());
#else
    // The toolkit decoded the dropped name with the file-name conversion;
    // encoding it back the same way gives the bytes the file system knows.
    const wxScopedCharBuffer bytes = text.fn_str();
    return Path(std::string(bytes.data(), bytes.length()));
#endif
}

wxString WxFromPath(const Path& path)
{
#ifdef _WIN32
    return wxString(path.native());
#else
    wxString text(path.native().c_str(), *wxConvFileName);
    // A name that is not valid in the file-name encoding still gets shown,
    // byte for byte, rather than as an empty line.
    if (text.empty() && !path.empty())
        text = wxString::From8BitData(path.native().c_str());
    return text;
#endif
}

}  // namespace kivo::app
