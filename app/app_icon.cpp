// Loading the application icon from the PNG compiled into the program.
#include "app/app_icon.h"

#include "app/resource.h"
#include "app_icon_png.h"  // generated from res/KivoDecode.png

#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/settings.h>

namespace kivo::app {

namespace {

wxImage SourceImage()
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(kAppIconPng, sizeof kAppIconPng);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

}  // namespace

wxBitmap AppIconBitmap(int size)
{
    wxImage image = SourceImage();
    if (image.IsOk() && size != image.GetWidth())
        image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

wxIcon AppIcon()
{
    int size = wxSystemSettings::GetMetric(wxSYS_ICON_X);
    if (size <= 0)
        size = 32;
#ifdef __WXMSW__
    // The same picture lives in the resources as icon 128, stored as a bitmap
    // with its mask, which the shell and the task bar use directly.
    wxIcon resource(wxString::Format(wxS("#%d"), IDI_MAIN), wxBITMAP_TYPE_ICO_RESOURCE, size, size);
    if (resource.IsOk())
        return resource;
#endif
    wxIcon icon;
    icon.CopyFromBitmap(AppIconBitmap(size));
    return icon;
}

wxIconBundle AppIconBundle()
{
    wxIconBundle bundle;
    for (const int size : {16, 24, 32, 48, 64, kIconSourceSize}) {
        wxIcon icon;
        icon.CopyFromBitmap(AppIconBitmap(size));
        bundle.AddIcon(icon);
    }
    return bundle;
}

}  // namespace kivo::app
