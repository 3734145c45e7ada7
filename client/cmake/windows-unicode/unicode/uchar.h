#pragma once
// The Windows build's answer to the few character properties that
// common/src/unicode.cpp asks of ICU, from Windows' own tables
// (GetStringTypeW): MinGW has no ICU and Wine no icu.dll. Code points
// outside the Basic Multilingual Plane have no properties here.
#include <windows.h>

#include <cstdint>

using UChar32 = std::int32_t;
using UBool = bool;

enum UCharCategory { U_GENERAL_OTHER_TYPES = 0, U_DECIMAL_DIGIT_NUMBER = 9, U_LETTER_NUMBER = 10, U_OTHER_NUMBER = 11 };

namespace velmora_windows_unicode {
inline WORD ctype1(UChar32 c)
{
    if (c < 0 || c > 0xFFFF)
        return 0;
    wchar_t const unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &unit, 1, &type))
        return 0;
    return type;
}
} // namespace velmora_windows_unicode

inline UBool u_isUWhiteSpace(UChar32 c)
{
    return (velmora_windows_unicode::ctype1(c) & C1_SPACE) != 0;
}
inline UBool u_isUAlphabetic(UChar32 c)
{
    return (velmora_windows_unicode::ctype1(c) & C1_ALPHA) != 0;
}
inline std::int8_t u_charType(UChar32 c)
{
    return (velmora_windows_unicode::ctype1(c) & C1_DIGIT) != 0 ? U_DECIMAL_DIGIT_NUMBER : U_GENERAL_OTHER_TYPES;
}
