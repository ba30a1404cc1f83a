/*
 * Converts UTF-8 to UTF-16 with two calls, the first to measure the result and the second to fill
 * it.
 */
#include "floor/windows/wide_text.h"

#include <windows.h>

namespace kfloor {

std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar fails on a length of 0, so empty text must not reach it.
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

}  // namespace kfloor
