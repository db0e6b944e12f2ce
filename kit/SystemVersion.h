// SystemVersion: a version text such as "2.1.0b3" read into its numeric
// components and its pre-release numbers, and the order of two versions.
// Parsing never fails: what it cannot read it logs and skips or stops at.
#pragma once
#include <vector>
#include <wx/string.h>

namespace VWX {

class SystemVersion {
public:
    explicit SystemVersion(const wxString& text);

    // 1 when x is newer, -1 when older, 0 when both are equal.
    static int Compare(const SystemVersion& x, const SystemVersion& y);
    // The run of ASCII digits at start (empty when none); *end gets the
    // index after it.
    static wxString ReadDigits(const wxString& text, size_t start, size_t* end);

    const std::vector<wxString>& Components() const { return components; }
    int ANumber() const { return aNumber; }
    int BNumber() const { return bNumber; }
    int DNumber() const { return dNumber; }
    // b * 10000 + a * 1000 + d; 0 for a release.
    long long Rank() const { return (long long)bNumber * 10000 + (long long)aNumber * 1000 + dNumber; }

    // A digit run's value; runs past the signed 32-bit range count as its
    // largest value.
    static int Value(const wxString& digits);

private:
    std::vector<wxString> components; // digit runs as written, most significant first
    int aNumber = 0, bNumber = 0, dNumber = 0;
};

} // namespace VWX
