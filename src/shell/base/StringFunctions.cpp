/*
 * Works on byte strings by value: the functions build and return new strings and leave their input
 * as it was, string_split_first delivering its two halves through reference arguments. Case,
 * digits and separators are judged byte by byte, so positions and lengths count bytes, not
 * characters. The only state is the heap block owned by a CResKeeper; the other functions can be
 * called in any order. Some build on each other: the GUID text uses the number formatting,
 * trimming joins its two one-sided forms, and both public splitters share one template.
 */
#include "shell/base/StringFunctions.h"

#include "shell/base/BaseError.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <strings.h>

namespace corvel {

CResKeeper::~CResKeeper()
{
    std::free(m_data);
}

void CResKeeper::Resize(uint32_t n)
{
    // Freed before the new block is requested, so the old and the new contents never take memory
    // together; a pointer taken from data() earlier is dead from here on.
    std::free(m_data);
    // At least one byte is allocated, because malloc(0) may return null, which would pass for a
    // lack of memory.
    m_data = static_cast<char *>(std::malloc(n ? n : 1));
    if (!m_data) {
        m_size = 0;
        raise_error(kErrorNoMemory, "No enough memory");
    }
    m_size = n;
}

std::string format_string(const char *format, ...)
{
    if (!format)
        return {};
    char small[256];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return {};
    // Strictly less, as vsnprintf's count leaves out the terminating 0: 255 characters fit the
    // buffer, 256 do not.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small, static_cast<size_t>(needed));
    // Longer results are formatted again in full: a cut path would name another file.
    std::string result(static_cast<size_t>(needed) + 1, '\0');
    // The first pass used up the argument list, so it has to be started anew.
    va_start(args, format);
    std::vsnprintf(result.data(), result.size(), format, args);
    va_end(args);
    result.resize(static_cast<size_t>(needed));
    return result;
}

std::string int_to_string(int32_t value)
{
    return std::to_string(value);
}

std::string format_number(uint32_t value, int width, char fill, bool hex)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, hex ? "%x" : "%u", value);
    std::string text = digits;
    // Pads only and never cuts: 10 with width 4, fill '0' and hex gives "000a", while 12345 with
    // width 3 stays "12345".
    if (width > 0 && text.size() < static_cast<size_t>(width))
        text.insert(0, static_cast<size_t>(width) - text.size(), fill);
    return text;
}

int32_t str_to_int(const std::string &text)
{
    // Like "%d" scanning: leading blanks and a sign are allowed, the rest is ignored.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(value);
}

uint32_t str_to_uint_strict(const std::string &text)
{
    if (text.empty())
        return 0;
    uint32_t value = 0;
    for (char c : text) {
        // One foreign character voids the whole number: "12a" gives 0, not 12, and so do "+5" and
        // " 5".
        if (c < '0' || c > '9')
            return 0;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::string create_guid(bool braces)
{
    std::random_device device;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = device();
        std::memcpy(bytes + i, &word, 4);
    }
    // The upper half of byte 6 carries the version and the top two bits of byte 8 the variant; the
    // rest stays random. For example 0xAB becomes 0x4B in byte 6, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += format_number(bytes[i], 2, '0', true);
    }
    return braces ? "{" + text + "}" : text;
}

int32_t compare_no_case(const std::string &a, const std::string &b)
{
    // Compares up to the first 0 byte; only the sign of the result has a meaning.
    return strcasecmp(a.c_str(), b.c_str());
}

std::string empty_string()
{
    return {};
}

template<typename String>
static std::vector<String> split_any(const String &text, const String &separators, bool keepEmpty)
{
    std::vector<String> pieces;
    String current;
    for (auto c : text) {
        if (separators.find(c) != String::npos) {
            if (keepEmpty || !current.empty())
                pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // No separator follows the last piece, so it is added here. With keepEmpty "a," gives "a" and
    // "", and an empty text gives one empty piece; without it they give "a" and nothing.
    if (keepEmpty || !current.empty())
        pieces.push_back(current);
    return pieces;
}

std::vector<std::string> string_split(const std::string &text, const std::string &separators, bool keepEmpty)
{
    return split_any(text, separators, keepEmpty);
}

std::vector<std::wstring> wstring_split(const std::wstring &text, const std::wstring &separators, bool keepEmpty)
{
    return split_any(text, separators, keepEmpty);
}

bool string_split_first(const std::string &text, const std::string &separator, std::string &left, std::string &right)
{
    if (separator.empty() || separator.size() > text.size())
        return false;
    const size_t position = text.find(separator);
    if (position == std::string::npos || position == 0)
        return false;
    // Both outputs are written only on success. The left part is assigned first, so it must not be
    // the same string as the text. "k=a=b" cut at "=" gives "k" and "a=b".
    left = text.substr(0, position);
    right = text.substr(position + separator.size());
    return true;
}

int32_t string_find(const std::string &text, int32_t start, const std::string &part)
{
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from >= text.size() || part.empty())
        return -1;
    const size_t position = text.find(part, from);
    return position == std::string::npos ? -1 : static_cast<int32_t>(position);
}

int32_t string_rfind(const std::string &text, int32_t start, const std::string &part)
{
    if (text.empty() || part.empty())
        return -1;
    size_t from = text.size() - 1;
    if (start >= 0 && static_cast<size_t>(start) < text.size())
        from = static_cast<size_t>(start);
    // The limit applies to where the match begins, not where it ends: in "abcabc", "abc" is found
    // at 0 from start 2 and at 3 from start 3.
    const size_t position = text.rfind(part, from);
    return position == std::string::npos ? -1 : static_cast<int32_t>(position);
}

std::string string_left(const std::string &text, int32_t n)
{
    if (n < 0)
        return {};
    if (text.size() <= static_cast<size_t>(n))
        return text;
    return text.substr(0, static_cast<size_t>(n));
}

std::string string_right(const std::string &text, int32_t n)
{
    if (n < 0)
        return {};
    if (text.size() <= static_cast<size_t>(n))
        return text;
    return text.substr(text.size() - static_cast<size_t>(n));
}

std::string string_mid(const std::string &text, int32_t start, int32_t n)
{
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from >= text.size())
        return {};
    if (n < 0)
        return text.substr(from);
    // substr shortens a count that reaches past the end, so n needs no check against the length.
    return text.substr(from, static_cast<size_t>(n));
}

std::string trim_left(const std::string &text, const std::string &characters)
{
    if (characters.empty())
        return text;
    const size_t first = text.find_first_not_of(characters);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trim_right(const std::string &text, const std::string &characters)
{
    if (characters.empty())
        return text;
    const size_t last = text.find_last_not_of(characters);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trim(const std::string &text, const std::string &characters)
{
    return trim_right(trim_left(text, characters), characters);
}

std::string upper_case(const std::string &text)
{
    std::string result = text;
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // pass through intact.
    for (char &c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string lower_case(const std::string &text)
{
    std::string result = text;
    for (char &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string string_replace_all(const std::string &text, const std::string &search, const std::string &replacement)
{
    if (search.empty())
        return text;
    std::string result;
    size_t from = 0;
    for (size_t at = text.find(search); at != std::string::npos; at = text.find(search, from)) {
        result.append(text, from, at - from);
        result += replacement;
        // The search goes on behind the match in the original text, so a replacement is never
        // searched itself: replacing "a" by "aa" in "aaa" ends with six letters instead of looping
        // forever.
        from = at + search.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

} // namespace corvel
