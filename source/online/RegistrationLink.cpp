// The account link's parser. Keys match exactly (case matters); pieces of the
// query without a value are skipped; a value that decodes to a control
// character is dropped rather than put into a field or a request header.
#include "online/RegistrationLink.h"

namespace {

// Cuts the text down step by step: scheme, fragment, optional slashes, host, then the query's
// pieces. A step that does not match returns the result as filled so far, so the flags tell how
// far the text got. Values are decoded after the query is split, so an escaped "&" or "=" stays
// part of its value. The functions share no state beyond the constant scheme.
const char kScheme[] = "vantorix-simulator:";

// Gives -1 for a character that is no hexadecimal digit, which callers must test before using the
// result.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithScheme(const std::string& text)
{
    const size_t n = sizeof kScheme - 1;
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a'); // schemes are case-insensitive
        if (c != kScheme[i])
            return false;
    }
    return true;
}

} // namespace

bool PercentDecodeValue(const std::string& in, std::string* out)
{
    std::string decoded;
    decoded.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        int high, low;
        // Two characters must follow the "%": "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at the
        // end is copied as it stands.
        if (in[i] == '%' && i + 2 < in.size() && (high = HexValue(in[i + 1])) >= 0 &&
            (low = HexValue(in[i + 2])) >= 0) {
            decoded.push_back(char(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(in[i]);
        }
    }
    // Checked after decoding, so that "%0A" is caught too. The bytes are read as unsigned, or
    // UTF-8 bytes from 0x80 up could count as negative and be refused. On failure *out keeps its
    // old value.
    for (unsigned char c : decoded)
        if (c < 0x20 || c == 0x7f)
            return false;
    *out = std::move(decoded);
    return true;
}

std::string PercentEncodeValue(const std::string& in)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

RegistrationLink ParseRegistrationLink(const std::string& text)
{
    RegistrationLink link;
    if (!StartsWithScheme(text))
        return link;
    link.isLink = true;
    std::string rest = text.substr(sizeof kScheme - 1);
    // The fragment goes first, so that a "?" inside it cannot start a query.
    const size_t fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.erase(fragment);
    if (rest.compare(0, 2, "//") == 0)
        rest.erase(0, 2);
    const size_t queryAt = rest.find('?');
    std::string host = rest.substr(0, queryAt);
    if (!host.empty() && host.back() == '/')
        host.pop_back(); // "registration/?..." names the same host
    if (host != "registration")
        return link;
    link.isRegistration = true;
    if (queryAt == std::string::npos)
        return link;
    const std::string query = rest.substr(queryAt + 1);
    size_t start = 0;
    // With "<=", an empty query or a trailing "&" gives one last empty piece, which is skipped;
    // start then passes the size and the loop ends.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string piece = query.substr(start, end - start);
        start = end + 1;
        const size_t equals = piece.find('=');
        if (equals == std::string::npos || equals + 1 == piece.size())
            continue;
        const std::string key = piece.substr(0, equals);
        std::string value;
        if (!PercentDecodeValue(piece.substr(equals + 1), &value) || value.empty())
            continue;
        // When a key comes twice, the last usable value wins.
        if (key == "serial") {
            link.serial = value;
            link.hasSerial = true;
        } else if (key == "access_token") {
            link.token = value;
            link.hasToken = true;
        }
    }
    return link;
}
