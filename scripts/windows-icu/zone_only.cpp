// Compiled into the Windows ICU beside ICU's own time-zone files (see
// icu_i18n_sources in scripts/install-windows-deps). The server asks ICU
// only for a zone by its name and the zone's offset at a moment. ICU's
// timezone.cpp also holds the zone's display names and the parser of custom
// "GMT+hh:mm" names, which call into ICU's formatting library (number and
// date formats, collation, most of ICU), and the linker must resolve every
// call of a file it takes, used or not. Those calls end here instead: the
// factories report U_UNSUPPORTED_ERROR, which ICU's callers handle (a custom
// "GMT+hh:mm" name is then an unknown zone), and what could only be reached
// through an object those factories never make ends the process.
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/numfmt.h>
#include <unicode/tzfmt.h>
#include <unicode/tznames.h>

#include <cstdlib>

#include "putilimp.h"

U_NAMESPACE_BEGIN

NumberFormat* NumberFormat::createInstance(UErrorCode& status)
{
    if (U_SUCCESS(status))
        status = U_UNSUPPORTED_ERROR;
    return nullptr;
}

TimeZoneNames* TimeZoneNames::createInstance(Locale const&, UErrorCode& status)
{
    if (U_SUCCESS(status))
        status = U_UNSUPPORTED_ERROR;
    return nullptr;
}

TimeZoneFormat* TimeZoneFormat::createInstance(Locale const&, UErrorCode& status)
{
    if (U_SUCCESS(status))
        status = U_UNSUPPORTED_ERROR;
    return nullptr;
}

UDate Calendar::getNow() { return uprv_getUTCtime(); }

void Formattable::setLong(int32_t) { std::abort(); }
void Calendar::setTimeInMillis(UDate, UErrorCode&) { std::abort(); }
UnicodeString& TimeZoneFormat::formatOffsetISO8601Basic(int32_t, UBool, UBool, UBool, UnicodeString&, UErrorCode&) const
{
    std::abort();
}
UnicodeString& TimeZoneFormat::formatOffsetLocalizedGMT(int32_t, UnicodeString&, UErrorCode&) const { std::abort(); }
UnicodeString& TimeZoneFormat::formatOffsetShortLocalizedGMT(int32_t, UnicodeString&, UErrorCode&) const { std::abort(); }

U_NAMESPACE_END

// Constructors and a destructor cannot be written without the class's
// virtual table, which lives in the files left out: their names stand for
// the same end of the process.
extern "C" [[noreturn]] void velmora_icu_unreachable() { std::abort(); }
#define VELMORA_ICU_UNREACHABLE(name) asm(".globl " #name "\n.set " #name ", velmora_icu_unreachable\n")
VELMORA_ICU_UNREACHABLE(_ZN6icu_7211FormattableC1Ei);
VELMORA_ICU_UNREACHABLE(_ZN6icu_7211FormattableD1Ev);
VELMORA_ICU_UNREACHABLE(_ZN6icu_7217GregorianCalendarC1ERKNS_8TimeZoneER10UErrorCode);
