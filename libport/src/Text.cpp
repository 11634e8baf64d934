// SPDX-License-Identifier: GPL-3.0-or-later
#include "Text.h"

#include <cstdio>

namespace libport {

namespace {

struct Range
{
    char32_t first;
    char32_t last;
};

// Code points that print nothing, or nothing visible, or change how the text around them is
// shown: C1 controls, spaces other than U+0020, the format characters (zero-width ones, bidi
// controls, the byte order mark, ...), other default-ignorable ones, line and paragraph
// separators, private use and noncharacters. Escaped, so that a name holding one never looks
// like one without it.
constexpr Range Hidden[] = {
    {0x0080, 0x00a0},   {0x00ad, 0x00ad},   {0x034f, 0x034f},    {0x0600, 0x0605},
    {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},    {0x0890, 0x0891},
    {0x08e2, 0x08e2},   {0x115f, 0x1160},   {0x1680, 0x1680},    {0x17b4, 0x17b5},
    {0x180b, 0x180f},   {0x2000, 0x200f},   {0x2028, 0x202f},    {0x205f, 0x206f},
    {0x3000, 0x3000},   {0x3164, 0x3164},   {0xe000, 0xf8ff},    {0xfdd0, 0xfdef},
    {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},    {0xfff0, 0xfffb},
    {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f},  {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff}, {0xf0000, 0x10ffff},
};

bool isHidden(char32_t code)
{
    if ((code & 0xfffe) == 0xfffe)
        return true; // the noncharacters at the end of every plane
    for (const Range &range : Hidden) {
        if (code >= range.first && code <= range.last)
            return true;
    }
    return false;
}

struct Utf8
{
    std::size_t length = 0; // 0: no well-formed sequence
    char32_t code = 0;
};

// The well-formed UTF-8 sequence at the start of text, if there is one.
Utf8 utf8At(std::string_view text)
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
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3fu);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return {};
    return {length, value};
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
        } else if (const Utf8 sequence = byte >= 0x80 ? utf8At(text) : Utf8{}; sequence.length) {
            used = sequence.length;
            if (isHidden(sequence.code)) {
                char escaped[16];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                              static_cast<unsigned>(sequence.code));
                result += escaped;
            } else {
                result.append(text.substr(0, used)); // names in UTF-8 stay readable
            }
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

} // namespace libport
