// The dialog templates as compiled into the program: every control of the About box, the progress window's statics, and each dialog's language.
#include "app/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// A class, text or menu of a template: a name, or a number (an atom or a resource id).
struct NameOrNumber {
    // Empty with number at -1 when the template gives neither a name nor a number.
    std::wstring name;
    int number = -1;  // -1 for a name

    bool Is(int expected_number, const wchar_t* expected_name) const
    {
        // The name counts only when there is no number, and its case is ignored, as Windows does
        // for class names.
        return number == expected_number || (number < 0 && ::lstrcmpiW(name.c_str(), expected_name) == 0);
    }
};

// Place and size are in dialog units, not pixels.
struct ControlTemplate {
    DWORD style = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    DWORD id = 0;
    NameOrNumber window_class;
    NameOrNumber text;
};

// Controls keep the template's order, which the About box test relies on when it compares them by
// index.
struct DialogTemplate {
    DWORD style = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::wstring caption;
    std::vector<ControlTemplate> controls;
};

// Reads a DLGTEMPLATEEX the way the dialog manager does: WORD fields, each
// control starting on a DWORD boundary from the template's start.
class TemplateReader {
public:
    // Keeps pointers into the caller's bytes without copying them, so they must outlive the
    // reader.
    TemplateReader(const BYTE* data, std::size_t size) : start_(data), at_(data), end_(data + size) {}

    // Copies with memcpy because a DWORD may sit at an address not aligned for it. T must be a
    // type that can be copied byte by byte. The length is checked first, so a failed read leaves
    // the position where it was.
    template <typename T>
    T Read()
    {
        if (static_cast<std::size_t>(end_ - at_) < sizeof(T))
            throw std::out_of_range("the template ends early");
        T value{};
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    // The first WORD decides the form: 0 stands for nothing, 0xFFFF announces a number in the next
    // WORD, and anything else is already the first character of a NUL-terminated name. So 0xFFFF,
    // 0x0082 gives number 0x82, while 'O', 'K', 0 gives the name "OK".
    NameOrNumber ReadNameOrNumber()
    {
        const WORD first = Read<WORD>();
        if (first == 0)
            return {};
        if (first == 0xFFFF)
            return {L"", Read<WORD>()};
        NameOrNumber name{std::wstring(1, static_cast<wchar_t>(first))};
        for (WORD c = Read<WORD>(); c != 0; c = Read<WORD>())
            name.name.push_back(static_cast<wchar_t>(c));
        return name;
    }

    void Skip(std::size_t bytes)
    {
        // Compares against the bytes left, so no pointer past the end is ever formed.
        if (static_cast<std::size_t>(end_ - at_) < bytes)
            throw std::out_of_range("the template ends early");
        at_ += bytes;
    }

    // Counts from the template's start, not from the address. At offset 26 it skips (4 - 2) % 4 =
    // 2 bytes; at offset 28 the outer remainder turns 4 into 0.
    void AlignToDword() { Skip((4 - static_cast<std::size_t>(at_ - start_) % 4) % 4); }

private:
    const BYTE* start_;
    const BYTE* at_;
    const BYTE* end_;
};

// The reads follow the layout of the template, so their order must not change, and values that are
// not kept must still be read to move past them. Aligning first lets the reader stand wherever the
// header or the control before it ended.
ControlTemplate ReadControl(TemplateReader& reader)
{
    reader.AlignToDword();
    ControlTemplate control;
    reader.Read<DWORD>();  // help id
    reader.Read<DWORD>();  // extended style
    control.style = reader.Read<DWORD>();
    control.x = reader.Read<short>();
    control.y = reader.Read<short>();
    control.cx = reader.Read<short>();
    control.cy = reader.Read<short>();
    control.id = reader.Read<DWORD>();
    control.window_class = reader.ReadNameOrNumber();
    control.text = reader.ReadNameOrNumber();
    // The WORD gives the size in bytes of the data that follows; without skipping it the next
    // control would be read from the wrong place.
    reader.Skip(reader.Read<WORD>());  // creation data
    return control;
}

// The template `id` in the language the program's dialogs are written in.
DialogTemplate LoadDialog(int id)
{
    // The null module is the running test program, so the dialogs must be linked into it.
    const HRSRC found = ::FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(id),
                                          MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    if (found == nullptr)
        throw std::runtime_error("no such dialog in Chinese (Simplified)");
    const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, found)));
    TemplateReader reader(data, ::SizeofResource(nullptr, found));
    // Version 1 and the signature 0xFFFF open an extended template; an old-style one has other
    // fields and would be misread from here on.
    if (reader.Read<WORD>() != 1 || reader.Read<WORD>() != 0xFFFF)
        throw std::runtime_error("not a DLGTEMPLATEEX");
    DialogTemplate dialog;
    reader.Read<DWORD>();  // help id
    reader.Read<DWORD>();  // extended style
    dialog.style = reader.Read<DWORD>();
    // The count comes well before the controls, so it is kept for the loop at the end.
    const WORD controls = reader.Read<WORD>();
    dialog.x = reader.Read<short>();
    dialog.y = reader.Read<short>();
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    reader.ReadNameOrNumber();  // menu
    reader.ReadNameOrNumber();  // class
    dialog.caption = reader.ReadNameOrNumber().name;
    // The font fields exist only with this style bit; reading them without it would eat into the
    // first control.
    if ((dialog.style & DS_SETFONT) != 0) {
        reader.Skip(2 * sizeof(WORD) + 2);  // point size, weight, italic, character set
        reader.ReadNameOrNumber();          // typeface
    }
    for (WORD i = 0; i < controls; ++i)
        dialog.controls.push_back(ReadControl(reader));
    return dialog;
}

// The atoms the dialog manager gives the system's control classes.
constexpr int kButtonAtom = 0x0080;
constexpr int kStaticAtom = 0x0082;
// Ids are read as DWORDs, so the -1 of a control without its own id has to be compared as
// 0xFFFFFFFF.
constexpr DWORD kNoId = static_cast<DWORD>(-1);

TEST(ResourceTemplates, EveryDialogIsWrittenInChineseSimplified)
{
    for (const int id : {IDD_ABOUT, IDD_MAIN, IDD_PROGRESS}) {
        SCOPED_TRACE(id);
        // LoadDialog throws for a missing language, a wrong header or a template that ends early,
        // so loading is the whole check.
        EXPECT_NO_THROW(LoadDialog(id));
    }
}

TEST(ResourceTemplates, AboutBoxControlsCarryTheirFullPlaceSizeStyleAndId)
{
    const DialogTemplate about = LoadDialog(IDD_ABOUT);
    EXPECT_EQ(about.caption, L"关于 KivoDecode");
    EXPECT_EQ(about.cx, 170);
    EXPECT_EQ(about.cy, 62);

    struct Expected {
        const char* what;
        short x, y, cx, cy;
        DWORD style;
        DWORD id;
        int class_atom;
        const wchar_t* class_name;
        NameOrNumber text;
    };
    const Expected expected[] = {
        {"icon", 14, 14, 21, 20, WS_CHILD | WS_VISIBLE | SS_ICON, kNoId, kStaticAtom, L"Static", {L"", IDI_MAIN}},
        {"version text", 42, 14, 114, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, kNoId,
         kStaticAtom, L"Static", {L"KivoDecode，1.0 版"}},
        {"OK button", 113, 41, 50, 14, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK,
         kButtonAtom, L"Button", {L"确定"}},
    };
    // Asserted, not just expected, because the loop indexes both lists with the same i.
    ASSERT_EQ(about.controls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& want = expected[i];
        const ControlTemplate& got = about.controls[i];
        SCOPED_TRACE(want.what);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.style, want.style) << std::hex << got.style << " instead of " << want.style;
        EXPECT_EQ(got.id, want.id);
        EXPECT_TRUE(got.window_class.Is(want.class_atom, want.class_name));
        EXPECT_EQ(got.text.name, want.text.name);
        // An entry with a name expects -1 here, and the icon, which has an empty name, expects its
        // resource id.
        EXPECT_EQ(got.text.number, want.text.number);
    }
}

TEST(ResourceTemplates, ProgressWindowShowsFileNamesLiterallyAndElidesTheCurrentOneInTheMiddle)
{
    const DialogTemplate progress = LoadDialog(IDD_PROGRESS);
    // It is shown only once placed and filled.
    EXPECT_EQ(progress.style & WS_VISIBLE, 0u);
    EXPECT_NE(progress.style & WS_SYSMENU, 0u);
    for (const ControlTemplate& control : progress.controls) {
        if (!control.window_class.Is(kStaticAtom, L"Static"))
            continue;
        SCOPED_TRACE(control.id);
        // Without SS_NOPREFIX a static takes "&" as a mnemonic mark, and a file named "a&b" would
        // lose it on screen.
        EXPECT_NE(control.style & SS_NOPREFIX, 0u);
        // The ellipsis styles share bits, so the whole masked field is compared and not a single
        // bit.
        EXPECT_EQ(control.style & SS_ELLIPSISMASK, control.id == IDC_PROGRESS_CURRENT ? SS_PATHELLIPSIS : 0u);
    }
}

}  // namespace
