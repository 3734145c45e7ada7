/*
 * Changes the case of UTF-8 text by way of UTF-16: the text is widened, mapped by Windows,
 * narrowed again and appended to the caller's sink. Both public calls share one private routine
 * and differ only in the mapping flag. Each Windows call is made twice, first for the size and
 * then for the data.
 */
#pragma once
// See uchar.h: full case mapping of UTF-8 text with Windows' invariant
// locale (LCMapStringEx), the root locale's mapping without tailoring.
#include "unicode/bytestream.h"

#include <windows.h>

#include <string>

namespace icu {

class CaseMap {
public:
    template<class Sink>
    static void utf8ToLower(char const*, std::uint32_t, StringPiece source, Sink& sink, void*, UErrorCode& status)
    {
        map(LCMAP_LOWERCASE, source, sink, status);
    }
    template<class Sink>
    static void utf8ToUpper(char const*, std::uint32_t, StringPiece source, Sink& sink, void*, UErrorCode& status)
    {
        map(LCMAP_UPPERCASE, source, sink, status);
    }

private:
    template<class Sink>
    static void map(DWORD how, StringPiece source, Sink& sink, UErrorCode& status)
    {
        // Windows rejects a length of zero, so empty text returns early, with the status untouched
        // and nothing appended.
        if (source.size() == 0)
            return;
        int const units = MultiByteToWideChar(CP_UTF8, 0, source.data(), source.size(), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, source.data(), source.size(), wide.data(), units);
        int const mapped_units = LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), units, nullptr, 0, nullptr, nullptr, 0);
        // Zero units mean that widening failed. Nothing has reached the sink yet, so a failure
        // leaves it unchanged.
        if (units == 0 || mapped_units <= 0) {
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return;
        }
        std::wstring mapped(static_cast<std::size_t>(mapped_units), L'\0');
        LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), units, mapped.data(), mapped_units, nullptr, nullptr, 0);
        // Lengths are passed explicitly, so no terminator is counted and `out` holds just the
        // text.
        int const bytes = WideCharToMultiByte(CP_UTF8, 0, mapped.data(), mapped_units, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, mapped.data(), mapped_units, out.data(), bytes, nullptr, nullptr);
        sink.Append(out.data(), static_cast<std::int32_t>(out.size()));
    }
};

} // namespace icu
