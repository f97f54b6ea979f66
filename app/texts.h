// The window's user-visible texts, kept in one place so code and tests agree on them.
#pragma once

namespace kivo::app {

inline constexpr const wchar_t* kMainCaption = L"KivoDecode(请拖放文件...)";
inline constexpr const wchar_t* kStartText = L"开始解码";
inline constexpr const wchar_t* kRecursiveText = L"递归解码子目录所有文件";
inline constexpr const wchar_t* kAboutItemText = L"关于 KivoDecode(&A)...";
inline constexpr const wchar_t* kAboutCaption = L"关于 KivoDecode";
inline constexpr const wchar_t* kAboutVersionText = L"KivoDecode，1.0 版";
inline constexpr const wchar_t* kAboutOkText = L"确定";
inline constexpr const wchar_t* kDoneText = L"完成";
inline constexpr const wchar_t* kCancelledText = L"已取消";
inline constexpr const wchar_t* kProgressCaption = L"KivoDecode - 正在解码";
inline constexpr const wchar_t* kCancelText = L"取消";
inline constexpr const wchar_t* kNotRegularText = L"不是普通文件，未读取";
inline constexpr const wchar_t* kUnreadableText = L"无法读取";

}  // namespace kivo::app
