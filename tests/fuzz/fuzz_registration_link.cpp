// "vantorix-simulator:" links from the command line: whatever the text, the
// parser returns values without control characters, only for the host
// "registration"; and a serial and token encoded into a link come back as
// they were.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "online/RegistrationLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    const RegistrationLink link = ParseRegistrationLink(text);
    if ((link.hasSerial || link.hasToken) && !link.isRegistration) abort();
    if (link.isRegistration && !link.isLink) abort();
    for (const std::string* value : {&link.serial, &link.token}) {
        for (unsigned char c : *value)
            if (c < 0x20 || c == 0x7f) abort();
    }
    if (link.hasSerial == link.serial.empty() || link.hasToken == link.token.empty()) abort();

    // The input split in two as a serial and a token, through a link and back.
    const size_t half = size / 2;
    std::string serial = text.substr(0, half), token = text.substr(half);
    auto plain = [](const std::string& v) {
        for (unsigned char c : v)
            if (c < 0x20 || c == 0x7f) return false;
        return !v.empty();
    };
    const bool serialOk = plain(serial), tokenOk = plain(token);
    const std::string built = "vantorix-simulator:registration?serial=" + PercentEncodeValue(serial) +
                              "&access_token=" + PercentEncodeValue(token);
    const RegistrationLink back = ParseRegistrationLink(built);
    if (!back.isRegistration) abort();
    if (back.hasSerial != serialOk || (serialOk && back.serial != serial)) abort();
    if (back.hasToken != tokenOk || (tokenOk && back.token != token)) abort();
    return 0;
}
