// "vantorix-simulator:" links: the host (after the scheme and optional "//")
// must be exactly "registration"; the query's "serial" and "access_token"
// values are percent-decoded. Plain C++ so that the fuzzer needs no toolkit.
#pragma once
#include <string>

struct RegistrationLink {
    bool isLink = false;         // the text has the scheme "vantorix-simulator:"
    bool isRegistration = false; // and the host "registration"
    bool hasSerial = false, hasToken = false;
    std::string serial, token;   // decoded, UTF-8 as given
};

RegistrationLink ParseRegistrationLink(const std::string& text);
// "%XY" escapes decoded; a "%" without two hexadecimal digits stays as it
// is, "+" stays a plus. False when the result holds a control character
// (a NUL, a line break), which no serial number or token may hold.
bool PercentDecodeValue(const std::string& in, std::string* out);
// Encodes every byte but letters, digits and "-._~" (for building links).
std::string PercentEncodeValue(const std::string& in);
