#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Formatting, numbers, splitting, searching, cutting and replacing on byte strings.
// Positions are 0-based; -1 means "not found".
namespace corvel {

// A heap buffer that frees itself. Resize drops the old contents and allocates
// exactly n bytes; when no memory can be had, size becomes 0 and 10021007 is raised.
class CResKeeper
{
public:
    CResKeeper() = default;
    ~CResKeeper();
    CResKeeper(const CResKeeper &) = delete;
    CResKeeper &operator=(const CResKeeper &) = delete;

    void Resize(uint32_t n);
    char *data() const { return m_data; }
    uint32_t size() const { return m_size; }

private:
    char *m_data = nullptr;
    uint32_t m_size = 0;
};

// printf-style; the whole result is kept, however long.
std::string format_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string int_to_string(int32_t value);
// Right-aligned in at least `width` characters, lower-case hexadecimal without prefix when `hex`.
std::string format_number(uint32_t value, int width, char fill, bool hex);
// The leading decimal number as "%d" scanning reads it; 0 when there is none.
int32_t str_to_int(const std::string &text);
// Decimal digits only, else 0; the value is taken modulo 2^32.
uint32_t str_to_uint_strict(const std::string &text);
// A random (version 4) UUID, 36 characters, in braces when asked.
std::string create_guid(bool braces);
int32_t compare_no_case(const std::string &a, const std::string &b);
std::string empty_string();

// Every character of `separators` separates; empty pieces are kept only with `keepEmpty`.
std::vector<std::string> string_split(const std::string &text, const std::string &separators, bool keepEmpty = false);
std::vector<std::wstring> wstring_split(const std::wstring &text, const std::wstring &separators, bool keepEmpty = false);
// Cuts at the first occurrence of `separator`; false when it is empty, absent or at position 0.
bool string_split_first(const std::string &text, const std::string &separator, std::string &left, std::string &right);
int32_t string_find(const std::string &text, int32_t start, const std::string &part);
// Last position <= start (-1 or beyond the end: the whole text) where `part` occurs whole.
int32_t string_rfind(const std::string &text, int32_t start, const std::string &part);
std::string string_left(const std::string &text, int32_t n);
std::string string_right(const std::string &text, int32_t n);
// n = -1 takes the rest of the text.
std::string string_mid(const std::string &text, int32_t start, int32_t n = -1);
std::string trim_left(const std::string &text, const std::string &characters);
std::string trim_right(const std::string &text, const std::string &characters);
std::string trim(const std::string &text, const std::string &characters);
std::string upper_case(const std::string &text);
std::string lower_case(const std::string &text);
std::string string_replace_all(const std::string &text, const std::string &search, const std::string &replacement);

} // namespace corvel
