#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// UTF-8 and 32-bit code points (wchar_t is UCS-4 on Linux), Base64 with CR/LF line
// breaks, and hexadecimal forms of bytes. Byte and code-point texts end with a 0.
namespace corvel {

// Bytes of the character starting at `text` judged from its first byte:
// 0 for null/empty/NUL, 1..4 for the lead forms, -1 otherwise.
int32_t utf8_char_size(const char *text, size_t size);
// Decodes one character; bytes used, 0 at the end of the text, -1 for a null `out`
// or an invalid sequence (bad continuation, overlong form, surrogate).
int32_t utf8_decode_char(uint32_t *out, const char *text);
// Code points in `text`; a stray byte counts 6 (room for "&#x00;").
int32_t utf8_char_count(const char *text);
// With a null `out`: utf8_char_count. Otherwise the characters written, + 1 for the
// terminating 0 when the text ended with room left; -1 for an invalid sequence.
int64_t utf8_to_ucs4(wchar_t *out, const char *text, size_t capacity);
// Writes 1..4 bytes and a 0 (so `out` needs 5 bytes); -1 above 0x1FFFFF.
int32_t ucs4_encode_char(char *out, uint32_t codePoint);
int32_t ucs4_char_utf8_size(uint32_t codePoint);
int32_t ucs4_utf8_size(const wchar_t *text);
// With a null `out`: ucs4_utf8_size. Otherwise the bytes written (no terminating 0);
// code points above 0x1FFFFF are written as "&#x00;".
int64_t ucs4_to_utf8(char *out, const wchar_t *text, size_t capacity);
// The characters before the first invalid sequence.
std::wstring utf8_to_wstring(const std::string &text);
std::string wstring_to_utf8(const std::wstring &text);

// RFC 4648 alphabet; "\r\n" after every 76 characters of whole groups.
std::string base64_encode(const void *bytes, int32_t count);
// Line breaks are passed over. Invalid input (a character outside the alphabet, a
// misplaced "=", data after the padding, a group cut short) gives an empty result and
// an out count of -1. Never reads beyond `length`.
std::string base64_decode(const char *text, int32_t length, int32_t *outCount);

// Raising: a null `bytes` raises 10021003 "Bad pointer". Each byte is "%02X" + separator.
std::string bytes_to_hex(const void *bytes, size_t count, const char *separator);
// '0'-'9' and 'a'-'f'; 255 for anything else.
uint8_t hex_digit_value(char c);
// Lower-cases `text` in place; 0 and `out` untouched for an empty or odd text or one
// holding a non-hexadecimal character; else out = the bytes, result = their count.
uint32_t hex_to_bytes(std::string &text, std::vector<uint8_t> &out);
// Empties `out`, then appends the bytes of every well-formed piece; result = out's size.
int32_t hex_list_to_bytes(std::vector<uint8_t> &out, const std::string &text, const std::string &separators);

} // namespace corvel
