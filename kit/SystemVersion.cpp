// Version texts: digit runs split by any non-letter, the lower-case letters
// a, b and d carrying pre-release numbers; trailing ".0" components do not
// count, so 1.2.0 equals 1.2.
#include "kit/SystemVersion.h"

#include <climits>
#include <wx/log.h>

namespace VWX {

wxString SystemVersion::ReadDigits(const wxString& text, size_t start, size_t* end)
{
    size_t i = start;
    while (i < text.length()) {
        const wxUniChar c = text[i];
        // The ASCII test keeps other scripts' digits out, so Value can subtract '0' and get 0 to 9
        // for each character.
        if (!c.IsAscii() || c < '0' || c > '9')
            break;
        ++i;
    }
    if (end)
        *end = i;
    return text.Mid(start, i - start);
}

// An empty run gives 0. The early return also keeps a very long run from overflowing value.
int SystemVersion::Value(const wxString& digits)
{
    long long value = 0;
    for (wxUniChar c : digits) {
        value = value * 10 + (c.GetValue() - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return int(value);
}

// "2.1.0b3" gives the components 2, 1, 0 and bNumber 3; the trailing 0 is then dropped. A letter
// does not end the components, so "1b2.3" reads as 1, 3 with bNumber 2.
SystemVersion::SystemVersion(const wxString& text)
{
    size_t i = 0, end = 0;
    while (i < text.length()) {
        const wxUniChar c = text[i];
        if (c == 'b' || c == 'a' || c == 'd') {
            // A bare letter counts as 1, so "1.2b" equals "1.2b1"; a repeated letter overwrites
            // its earlier number.
            const wxString run = ReadDigits(text, i + 1, &end);
            const int number = run.empty() ? 1 : Value(run);
            (c == 'b' ? bNumber : c == 'a' ? aNumber : dNumber) = number;
            i = end;
        } else if (c == '.') {
            const wxString run = ReadDigits(text, i + 1, &end);
            if (!run.empty()) {
                components.push_back(run);
                i = end;
            } else {
                wxLogMessage("SystemVersion: Warning, found \".\" without a following digit value.");
                i = end + 1; // the character after the dot goes too
            }
        } else {
            const wxString run = ReadDigits(text, i, &end);
            if (run.empty()) {
                wxLogMessage("SystemVersion: Found unsupported character in version string, bailing:\"%s\".", text);
                // What was read so far stays, so "1.2-x" counts as 1.2.
                break;
            }
            components.push_back(run);
            i = end;
        }
    }
    while (components.size() >= 2 && components.back() == "0")
        components.pop_back();
    if (components.empty())
        components.push_back("0");
}

int SystemVersion::Compare(const SystemVersion& x, const SystemVersion& y)
{
    size_t i = 0;
    for (; i < x.components.size(); ++i) {
        // The shared components are equal here, and the constructor has dropped trailing zeros, so
        // the extra ones make x newer: 1.2.1 beats 1.2.
        if (i >= y.components.size())
            return 1;
        const int a = Value(x.components[i]), b = Value(y.components[i]);
        if (a != b)
            return a > b ? 1 : -1;
    }
    if (i < y.components.size())
        return -1;
    // Reached only with equal components. Rank 0 beats any other rank; otherwise the higher one is
    // newer, so 1.2b1 (10000) beats 1.2a3 (3000).
    const long long rx = x.Rank(), ry = y.Rank();
    if (rx == ry)
        return 0;
    if (rx == 0)
        return 1;
    if (ry == 0)
        return -1;
    return rx > ry ? 1 : -1;
}

} // namespace VWX
