/*
 * Converts text between UTF-8 and wide strings that hold one code point per wchar_t, and bytes to
 * and from base64 and hexadecimal. The UTF-8 side rests on a decoder and an encoder for single
 * characters; the buffer functions loop over them, and the std::string versions wrap that work.
 * Texts given as pointers without a length end at their first 0 byte. Malformed input is reported
 * in different ways: as -1, as an early end, as a substitute text or as an empty result, depending
 * on the function.
 */
#include "shell/base/TextCodec.h"

#include "shell/base/BaseError.h"
#include "shell/base/StringFunctions.h"

#include <cstring>

namespace corvel {

namespace {

// Lead byte → sequence length, 0 when it is no lead byte.
int sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up end here.
    return 0;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Written in place of a value that has no UTF-8 form. Its six characters are the 6 that
// ucs4_utf8_size counts for such a value, so the two must change together.
constexpr char kUnencodable[] = "&#x00;";

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The padding sign '=' gives -1 as well, so base64_decode tests for it before it asks for a
    // value.
    return -1;
}

} // namespace

int32_t utf8_char_size(const char *text, size_t size)
{
    if (!text || size == 0 || text[0] == 0)
        return 0;
    // Judged by the first byte alone, so the result can exceed the size given when a sequence is
    // cut short.
    const int length = sequence_length(static_cast<unsigned char>(text[0]));
    return length ? length : -1;
}

int32_t utf8_decode_char(uint32_t *out, const char *text)
{
    if (!out)
        return -1;
    if (!text || text[0] == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const int length = sequence_length(bytes[0]);
    if (length == 0)
        return -1;
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, grows to 0x82 and ends as
    // 0x20AC.
    uint32_t value = bytes[0] & kLeadMask[length];
    // A 0 byte is no continuation byte, so this stops at the end of the text.
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return -1;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // Refuses a value written with more bytes than it needs, such as C0 80 for 0, and the
    // surrogates, which are no characters of their own. The output is written only after these
    // checks.
    if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    *out = value;
    return length;
}

int32_t utf8_char_count(const char *text)
{
    if (!text)
        return 0;
    int32_t count = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    while (*bytes) {
        const int length = sequence_length(*bytes);
        if (length == 0) {
            // A byte that starts no sequence counts as six and is stepped over alone: "a", 0x80,
            // "b" gives 8.
            count += 6;
            ++bytes;
            continue;
        }
        ++count;
        ++bytes;
        // Continuation bytes are skipped unchecked, but a 0 byte stops the skipping, so a sequence
        // cut off at the end does not lead past the text.
        for (int i = 1; i < length && *bytes; ++i)
            ++bytes;
    }
    return count;
}

int64_t utf8_to_ucs4(wchar_t *out, const char *text, size_t capacity)
{
    // The count asked for with a null buffer leaves out the terminating 0, whereas the count of a
    // finished conversion includes it: "ab" gives 2 here and 3 below.
    if (!out)
        return utf8_char_count(text);
    if (!text)
        text = "";
    size_t written = 0;
    while (written < capacity) {
        uint32_t codePoint = 0;
        const int32_t used = utf8_decode_char(&codePoint, text);
        if (used < 0)
            return -1;
        if (used == 0) {
            out[written] = 0;
            return static_cast<int64_t>(written) + 1;
        }
        out[written++] = static_cast<wchar_t>(codePoint);
        text += used;
    }
    // Reached when the buffer is full before the end of the text was seen; no terminating 0 has
    // been written then.
    return static_cast<int64_t>(written);
}

int32_t ucs4_char_utf8_size(uint32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    if (codePoint < 0x200000)
        return 4;
    return -1;
}

int32_t ucs4_encode_char(char *out, uint32_t codePoint)
{
    const int32_t size = ucs4_char_utf8_size(codePoint);
    if (!out || size < 0)
        return -1;
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    static constexpr unsigned char kLeadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Filled from the last byte back, six bits at a time: 0xE9 gives 0xA9 first, and the 3 that is
    // left makes the lead byte 0xC3.
    for (int i = size - 1; i > 0; --i) {
        bytes[i] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    bytes[0] = static_cast<unsigned char>(kLeadBits[size] | codePoint);
    // The terminating 0 is not part of the returned size, so the buffer needs up to five bytes.
    bytes[size] = 0;
    return size;
}

int32_t ucs4_utf8_size(const wchar_t *text)
{
    if (!text)
        return 0;
    int32_t total = 0;
    for (; *text; ++text) {
        const int32_t size = ucs4_char_utf8_size(static_cast<uint32_t>(*text));
        total += size < 0 ? 6 : size;
    }
    return total;
}

int64_t ucs4_to_utf8(char *out, const wchar_t *text, size_t capacity)
{
    if (!out)
        return ucs4_utf8_size(text);
    if (!text)
        return 0;
    size_t written = 0;
    for (; *text; ++text) {
        char encoded[8];
        int32_t size = ucs4_encode_char(encoded, static_cast<uint32_t>(*text));
        if (size < 0) {
            std::memcpy(encoded, kUnencodable, 6);
            size = 6;
        }
        // Stops before a character that does not fit whole, so the output never ends inside a
        // sequence. No terminating 0 is added; the returned count marks the end.
        if (written + static_cast<size_t>(size) > capacity)
            break;
        std::memcpy(out + written, encoded, static_cast<size_t>(size));
        written += static_cast<size_t>(size);
    }
    return static_cast<int64_t>(written);
}

std::wstring utf8_to_wstring(const std::string &text)
{
    std::wstring result;
    result.reserve(static_cast<size_t>(utf8_char_count(text.c_str())));
    const char *cursor = text.c_str();
    for (;;) {
        uint32_t codePoint = 0;
        const int32_t used = utf8_decode_char(&codePoint, cursor);
        // Ends at the terminating 0 and at the first malformed sequence alike; what was decoded
        // before it is kept.
        if (used <= 0)
            break;
        result += static_cast<wchar_t>(codePoint);
        cursor += used;
    }
    return result;
}

std::string wstring_to_utf8(const std::wstring &text)
{
    // Sized by the same rules the conversion follows, so nothing is cut for lack of room.
    std::string result(static_cast<size_t>(ucs4_utf8_size(text.c_str())), '\0');
    const int64_t written = ucs4_to_utf8(result.data(), text.c_str(), result.size());
    result.resize(static_cast<size_t>(written));
    return result;
}

std::string base64_encode(const void *bytes, int32_t count)
{
    std::string text;
    if (!bytes || count <= 0)
        return text;
    const auto *data = static_cast<const unsigned char *>(bytes);
    const int32_t groups = count / 3;
    text.reserve(static_cast<size_t>(count) / 3 * 4 + static_cast<size_t>(count) / 57 * 2 + 4);
    int lineLength = 0;
    for (int32_t g = 0; g < groups; ++g, data += 3) {
        // Three bytes become four groups of six bits: 48 69 21 gives 18, 6, 36 and 33, which is
        // "SGkh".
        text += kBase64Alphabet[data[0] >> 2];
        text += kBase64Alphabet[((data[0] & 0x03) << 4) | (data[1] >> 4)];
        text += kBase64Alphabet[((data[1] & 0x0F) << 2) | (data[2] >> 6)];
        text += kBase64Alphabet[data[2] & 0x3F];
        lineLength += 4;
        // A full line holds 57 bytes and gets its break at once, even when no data follows: 57
        // bytes give 78 characters.
        if (lineLength == 76) {
            text += "\r\n";
            lineLength = 0;
        }
    }
    // One byte left over gives two characters and "==", two give three and "=": 48 becomes "SA==",
    // 48 69 becomes "SGk=".
    switch (count % 3) {
    case 1:
        text += kBase64Alphabet[data[0] >> 2];
        text += kBase64Alphabet[(data[0] & 0x03) << 4];
        text += "==";
        break;
    case 2:
        text += kBase64Alphabet[data[0] >> 2];
        text += kBase64Alphabet[((data[0] & 0x03) << 4) | (data[1] >> 4)];
        text += kBase64Alphabet[(data[1] & 0x0F) << 2];
        text += '=';
        break;
    default:
        break;
    }
    return text;
}

std::string base64_decode(const char *text, int32_t length, int32_t *outCount)
{
    std::string bytes;
    // A failure drops everything decoded so far; the count of -1 tells it from an empty input,
    // which gives 0.
    auto fail = [&] {
        if (outCount)
            *outCount = -1;
        return std::string();
    };
    if (outCount)
        *outCount = 0;
    if (!text || length < 1)
        return bytes;
    bool padded = false;
    int32_t at = 0;
    while (at < length) {
        // Line breaks are skipped only between groups of four; one inside a group has no base64
        // value and fails the decoding.
        if (text[at] == '\r' || text[at] == '\n') {
            ++at;
            continue;
        }
        // Padding ends the data: only line breaks may follow it.
        if (padded || length - at < 4)
            return fail();
        const char *group = text + at;
        at += 4;
        const int v0 = base64_value(group[0]);
        const int v1 = base64_value(group[1]);
        if (v0 < 0 || v1 < 0)
            return fail();
        bytes += static_cast<char>((v0 << 2) | (v1 >> 4));
        // "==" leaves one byte of the group, and a third '=' without a fourth is refused.
        if (group[2] == '=') {
            if (group[3] != '=')
                return fail();
            padded = true;
            continue;
        }
        const int v2 = base64_value(group[2]);
        if (v2 < 0)
            return fail();
        bytes += static_cast<char>(((v1 & 0x0F) << 4) | (v2 >> 2));
        if (group[3] == '=') {
            padded = true;
            continue;
        }
        const int v3 = base64_value(group[3]);
        if (v3 < 0)
            return fail();
        bytes += static_cast<char>(((v2 & 0x03) << 6) | v3);
    }
    if (outCount)
        *outCount = static_cast<int32_t>(bytes.size());
    return bytes;
}

std::string bytes_to_hex(const void *bytes, size_t count, const char *separator)
{
    if (!bytes)
        raise_error(kErrorBadPointer, "Bad pointer");
    const std::string tail = separator ? separator : "";
    const auto *data = static_cast<const unsigned char *>(bytes);
    std::string text;
    text.reserve(count * (2 + tail.size()));
    // The separator follows the last byte too: 0A FF with ":" gives "0A:FF:".
    for (size_t i = 0; i < count; ++i)
        text += format_string("%02X%s", data[i], tail.c_str());
    return text;
}

uint8_t hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    // Upper-case digits end here as well; hex_to_bytes lowers its text first for that reason.
    return 255;
}

uint32_t hex_to_bytes(std::string &text, std::vector<uint8_t> &out)
{
    // The caller's string itself is lowered and stays so even when the conversion fails.
    text = lower_case(text);
    if (text.empty() || text.size() % 2 != 0)
        return 0;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t high = hex_digit_value(text[2 * i]);
        const uint8_t low = hex_digit_value(text[2 * i + 1]);
        if (high == 255 || low == 255)
            return 0;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    // Handed over only when every pair was valid, so a return of 0 leaves the output as it was.
    out = std::move(bytes);
    return static_cast<uint32_t>(out.size());
}

int32_t hex_list_to_bytes(std::vector<uint8_t> &out, const std::string &text, const std::string &separators)
{
    out.clear();
    // Each piece is a copy, since hex_to_bytes changes its argument. A piece that is not valid is
    // left out without notice: "0A zz 1B" split at blanks gives the two bytes 0A and 1B.
    for (std::string piece : string_split(text, separators)) {
        std::vector<uint8_t> bytes;
        if (hex_to_bytes(piece, bytes))
            out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return static_cast<int32_t>(out.size());
}

} // namespace corvel
