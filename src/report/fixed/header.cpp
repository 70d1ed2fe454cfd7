/*
 * Writes the opening lines of the fixed report: the title, the program's lines and the completion
 * time. The time is built from the fields of a std::tm and English name tables instead of a
 * locale-dependent formatter.
 */
#include <array>

#include "core/version.h"
#include "report/fixed/sections.h"

namespace nuvex {

namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Expects a value of zero or more: 7 gives "07", and above 99 only the last two digits remain.
void appendTwoDigits(TextBuffer& out, int value) {
    out.append(static_cast<char>('0' + value / 10 % 10));
    out.append(static_cast<char>('0' + value % 10));
}

// "Www Mmm dd hh:mm:ss yyyy\n" in English whatever the user's locale.
void appendTimestamp(TextBuffer& out, const std::tm& t) {
    // The remainder keeps the index inside the table even for a field out of range; a negative one
    // becomes a large unsigned number first.
    out.append(kWeekdays[static_cast<std::size_t>(t.tm_wday) % 7]);
    out.append(' ');
    out.append(kMonths[static_cast<std::size_t>(t.tm_mon) % 12]);
    out.append(' ');
    // The day is padded with a zero, where asctime would use a blank.
    appendTwoDigits(out, t.tm_mday);
    out.append(' ');
    appendTwoDigits(out, t.tm_hour);
    out.append(':');
    appendTwoDigits(out, t.tm_min);
    out.append(':');
    appendTwoDigits(out, t.tm_sec);
    out.append(' ');
    // tm_year counts from 1900, so 125 prints as 2025.
    out.appendInt(static_cast<std::int64_t>(t.tm_year) + 1900, 0);
    out.append('\n');
}

}  // namespace

void writeHeader(TextBuffer& out, std::string_view title, const std::tm& localTime) {
    out.append(title);
    out.append("\nBraxtel-Nuvex\nNuvex ");
    out.append(kReportLayoutVersion);
    out.append(
        " (beta)\n"
        "Written by the Nuvex developers\n"
        "Analysis completed on: ");
    appendTimestamp(out, localTime);
    out.append('\n');
}

}  // namespace nuvex
