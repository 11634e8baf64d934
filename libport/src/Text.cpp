#include "Text.h"

namespace port {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 if there is none.
std::size_t utf8Length(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length;
    unsigned minimum;
    unsigned value;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3fu);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string printable(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const char c = text[0];
        const auto byte = static_cast<unsigned char>(c);
        std::size_t used = 1;
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            result += c;
        } else if (const std::size_t length = byte >= 0x80 ? utf8Length(text) : 0) {
            result.append(text.substr(0, length)); // names in UTF-8 stay readable
            used = length;
        } else {
            result += "\\x";
            result += hex[byte >> 4];
            result += hex[byte & 0xf];
        }
        text.remove_prefix(used);
    }
    return result;
}

std::string quoted(std::string_view text, std::size_t maxLength)
{
    const bool cut = text.size() > maxLength;
    std::string result = "\"" + printable(text.substr(0, maxLength)) + "\"";
    if (cut)
        result += "...";
    return result;
}

} // namespace port
