/*
 * Checks the conversions between UTF-8, wide characters, Base64 and hex text, mostly with tables
 * of input and expected output. The low-level UTF-8 calls report a size or count, with -1 for
 * input they cannot handle, and the whole-string conversions are checked by sending text there and
 * back. Bytes are written as escapes so that the expected encoding does not depend on the source
 * file's own. The tests share no state.
 */
#include "shell/base/BaseError.h"
#include "shell/base/TextCodec.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(Utf8, CharSizeFromLeadByte)
{
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"", 0}, {"a", 1}, {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4}, {"\x80", -1}, {"\xF8", -1}};
    // The size passed includes the terminator, so the empty text gives 0 because of its zero byte
    // and not for lack of room.
    for (const auto &[text, size] : cases)
        EXPECT_EQ(utf8_char_size(text.c_str(), text.size() + 1), size) << text;
    EXPECT_EQ(utf8_char_size(nullptr, 4), 0);
    EXPECT_EQ(utf8_char_size("a", 0), 0);
}

TEST(Utf8, DecodeCharAcceptsValidAndRejectsInvalid)
{
    struct Case
    {
        std::string bytes;
        int32_t used;
        uint32_t codePoint;
    };
    // The second column is the number of bytes used: 0 at the end of the text and -1 for an
    // invalid sequence. An overlong form is refused although its bits would decode, since each
    // character may have only one encoding.
    const std::vector<Case> cases = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xC3\x28", -1, 0},          // bad continuation
        {"\xC0\xAF", -1, 0},          // overlong "/"
        {"\xE0\x80\xAF", -1, 0},      // overlong, three bytes
        {"\xED\xA0\x80", -1, 0},      // surrogate D800
        {"\xE2\x82", -1, 0},          // cut short by the end of the text
        {"\xFF", -1, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t codePoint = 0;
        EXPECT_EQ(utf8_decode_char(&codePoint, c.bytes.c_str()), c.used) << c.bytes;
        // The code point is compared only after a successful decode, so the table's 0 for failures
        // promises nothing about the output.
        if (c.used > 0) {
            EXPECT_EQ(codePoint, c.codePoint);
        }
    }
    EXPECT_EQ(utf8_decode_char(nullptr, "A"), -1);
}

TEST(Utf8, CountNeverReadsPastTheEnd)
{
    EXPECT_EQ(utf8_char_count("a\xC3\xA9\xE2\x82\xAC"), 3);
    // The invalid byte counts as six characters, the length of a placeholder such as `&#x00;`, and
    // the `a` as one. The literal is split because `\x80a` would be read as a single escape.
    EXPECT_EQ(utf8_char_count("\x80" "a"), 7);
    // A three-byte lead at the very end: one character, the terminator is not skipped.
    const char truncated[] = {'a', '\xE2', 0, 'x', 'x', 0};
    // Going by the lead byte alone would jump from index 1 to index 4, past the zero at 2, and
    // count the last x as a third character.
    EXPECT_EQ(utf8_char_count(truncated), 2);
}

TEST(Utf8, ToUcs4TerminatesWhenRoomIsLeftAndFailsOnInvalid)
{
    wchar_t out[8] = {};
    // Two characters and the terminator make 3. With room for only 2 the output below is filled
    // and left without a terminator, and with a null output the call just counts, giving 3 for
    // `abc` without the terminator.
    EXPECT_EQ(utf8_to_ucs4(out, "a\xC3\xA9", 8), 3);
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ(out[1], static_cast<wchar_t>(0xE9));
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(utf8_to_ucs4(out, "abc", 2), 2);
    EXPECT_EQ(utf8_to_ucs4(out, "a\xC3\x28", 8), -1);
    EXPECT_EQ(utf8_to_ucs4(nullptr, "abc", 0), 3);
}

TEST(Ucs4, EncodeBoundaries)
{
    struct Case
    {
        uint32_t codePoint;
        std::string bytes;
    };
    // These are the values on both sides of each change in length: 0x7F is the last to fit one
    // byte and 0x80 the first to need two. 0x1FFFFF is the most that four bytes can carry, so
    // 0x200000 must fail.
    const std::vector<Case> cases = {
        {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
    };
    for (const Case &c : cases) {
        // Zeroed on each pass, so that the bytes can be read back as a terminated string.
        char out[8] = {};
        EXPECT_EQ(ucs4_encode_char(out, c.codePoint), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(std::string(out), c.bytes);
        EXPECT_EQ(ucs4_char_utf8_size(c.codePoint), static_cast<int32_t>(c.bytes.size()));
    }
    char out[8];
    EXPECT_EQ(ucs4_encode_char(out, 0x200000), -1);
    EXPECT_EQ(ucs4_char_utf8_size(0x200000), -1);
}

TEST(Ucs4, ToUtf8WritesPlaceholderAndStopsWhenFull)
{
    const wchar_t text[] = {0x10000, 0x200000, 0};
    char out[32] = {};
    // 0x10000 takes four bytes, and 0x200000, which cannot be encoded, is replaced by six
    // characters: 10 in total. With room for 7, only three bytes are left after the first
    // character, so the output ends at 4 without a partial placeholder.
    EXPECT_EQ(ucs4_utf8_size(text), 10);
    EXPECT_EQ(ucs4_to_utf8(out, text, sizeof out), 10);
    EXPECT_EQ(std::string(out, 10), std::string("\xF0\x90\x80\x80") + "&#x00;");
    EXPECT_EQ(ucs4_to_utf8(out, text, 7), 4); // the placeholder does not fit
    EXPECT_EQ(ucs4_to_utf8(nullptr, text, 0), 10);
}

TEST(Utf8, WideRoundTripAndStopAtInvalid)
{
    const std::vector<std::string> texts = {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80!"};
    for (const std::string &text : texts)
        EXPECT_EQ(wstring_to_utf8(utf8_to_wstring(text)), text);
    // Conversion keeps what came before the invalid sequence and drops the rest, including the
    // valid `cd` after it.
    EXPECT_EQ(utf8_to_wstring("ab\xC0\xAF" "cd"), L"ab");
}

TEST(Base64, EncodesRfc4648Vectors)
{
    // Lengths from 0 to 6 cover each padding case twice or more. The bytes FB FF bring out both
    // symbols of the alphabet, plus and slash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
    for (const auto &[plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain.data(), static_cast<int32_t>(plain.size())), encoded);
        // -5 is neither a count nor the failure value, so the check below shows that the count is
        // written even for empty input.
        int32_t count = -5;
        EXPECT_EQ(base64_decode(encoded.data(), static_cast<int32_t>(encoded.size()), &count), plain);
        EXPECT_EQ(count, static_cast<int32_t>(plain.size()));
    }
}

TEST(Base64, LineBreakAfterEvery76Characters)
{
    std::string line(76, 'A');
    line.append("\r\n");
    // 57 bytes are 19 groups of three and encode to 19 * 4 = 76 characters, exactly one line. The
    // break follows a full line even when nothing comes after it, while the short rest of 58 bytes
    // ends without one.
    const std::string zeros57(57, '\0');
    EXPECT_EQ(base64_encode(zeros57.data(), 57), line);
    std::string twoLeft = line;
    twoLeft.append("AA==");
    const std::string zeros58(58, '\0');
    EXPECT_EQ(base64_encode(zeros58.data(), 58), twoLeft);
    std::string twoLines = line;
    twoLines.append(line);
    const std::string zeros114(114, '\0');
    EXPECT_EQ(base64_encode(zeros114.data(), 114), twoLines);
}

TEST(Base64, DecodePassesOverLineBreaksAtGroupBoundaries)
{
    std::string bytes;
    // The values wrap round in a char and so vary widely. 200 bytes fill three lines of 57 and
    // part of a fourth, so the encoded text contains line breaks.
    for (int i = 0; i < 200; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string encoded = base64_encode(bytes.data(), static_cast<int32_t>(bytes.size()));
    int32_t count = 0;
    EXPECT_EQ(base64_decode(encoded.data(), static_cast<int32_t>(encoded.size()), &count), bytes);
    EXPECT_EQ(count, 200);
    std::string withBreak = "Zm9v\r\nYmFy";
    EXPECT_EQ(base64_decode(withBreak.data(), static_cast<int32_t>(withBreak.size()), &count), "foobar");
    EXPECT_EQ(count, 6);
}

TEST(Base64, DecodeRejectsInvalidInputAndStaysWithinLength)
{
    // In order: a foreign character, an incomplete group, too much padding, data after padding,
    // padding inside a group, and a zero byte. The last needs its length given, or the string
    // would end at the zero.
    const std::vector<std::string> invalid = {"Zm9*", "Zm9", "Z===", "Zg==Zm9v", "Zg=v", std::string("Zm\0v", 4)};
    for (const std::string &text : invalid) {
        int32_t count = 0;
        EXPECT_EQ(base64_decode(text.data(), static_cast<int32_t>(text.size()), &count), "") << text;
        // An empty result alone is ambiguous, so -1 marks refused input, while valid empty input
        // gives a count of 0.
        EXPECT_EQ(count, -1) << text;
    }
    // The given length ends the input even when more characters follow.
    int32_t count = 0;
    EXPECT_EQ(base64_decode("Zm9vYmFy", 4, &count), "foo");
    EXPECT_EQ(base64_decode("Zm9v", 0, &count), "");
    EXPECT_EQ(count, 0);
}

TEST(Hex, BytesToHexPutsSeparatorAfterEveryByte)
{
    const uint8_t bytes[] = {0x0A, 0xFF};
    // The separator also follows the last byte, so code that joins such texts must not add
    // another.
    EXPECT_EQ(bytes_to_hex(bytes, 2, ":"), "0A:FF:");
    EXPECT_EQ(bytes_to_hex(bytes, 0, ":"), "");
    EXPECT_EQ(bytes_to_hex(bytes, 2, ""), "0AFF");
    try {
        bytes_to_hex(nullptr, 2, ":");
        FAIL() << "no exception";
    } catch (const CBaseException &error) {
        EXPECT_EQ(error.GetCode(), 10021003);
        EXPECT_STREQ(error.GetMessage(), "Bad pointer");
    }
}

TEST(Hex, DigitValues)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('f'), 15);
    // Capital letters have no value here, which is why text has to be put in lower case before its
    // digits are looked up.
    EXPECT_EQ(hex_digit_value('A'), 255);
    EXPECT_EQ(hex_digit_value('g'), 255);
}

TEST(Hex, ToBytesLowerCasesAndRejectsBadText)
{
    std::string text = "0A1b";
    std::vector<uint8_t> out;
    EXPECT_EQ(hex_to_bytes(text, out), 2u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x0A, 0x1B}));
    // The text is changed in place, so a caller that still needs the original spelling must pass a
    // copy.
    EXPECT_EQ(text, "0a1b");

    for (std::string bad : {std::string("abc"), std::string(""), std::string("0g"), std::string("zz12")}) {
        // Text that is empty, of odd length or with a bad digit gives 0 and leaves the earlier
        // contents of the output alone.
        std::vector<uint8_t> untouched = {9};
        EXPECT_EQ(hex_to_bytes(bad, untouched), 0u) << bad;
        EXPECT_EQ(untouched, std::vector<uint8_t>{9});
    }
}

TEST(Hex, ListToBytesSkipsMalformedPieces)
{
    std::vector<uint8_t> out = {1, 2, 3};
    // `abc` has an odd length and `xy` no hex digits, so three of the five pieces count. The old
    // contents of the output are replaced.
    EXPECT_EQ(hex_list_to_bytes(out, "0a ff:abc 10 xy", " :"), 3);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x0A, 0xFF, 0x10}));
    const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(hex_list_to_bytes(out, bytes_to_hex(bytes, 4, " "), " "), 4);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes, bytes + 4));
}
