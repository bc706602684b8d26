/*
 * Checks the string helpers at their edges: formatting, number parsing, GUID text, splitting,
 * searching, cutting, trimming, case change and replacement. The tests share no state and can run
 * in any order. Positions count from 0; in the searches a result of -1 means not found, while -1
 * passed as a reverse start or as a length means no limit.
 */
#include "shell/base/StringFunctions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace corvel;
using Pieces = std::vector<std::string>;

TEST(FormatString, KeepsLongResultsWhole)
{
    EXPECT_EQ(format_string("%s_%d", "/d/a", 3), "/d/a_3");
    // 600 characters outgrow a small fixed buffer, so the result must be sized by what the
    // formatting really needs.
    const std::string longPath(600, 'p');
    EXPECT_EQ(format_string("%s.txt", longPath.c_str()), longPath + ".txt");
}

TEST(FormatNumber, WidthFillAndRadix)
{
    // The width is a minimum: 255 in hex is padded from `ff` to `00ff`, while 12345 with width 2
    // keeps all its digits.
    EXPECT_EQ(format_number(255, 4, '0', true), "00ff");
    EXPECT_EQ(format_number(7, 2, '0', false), "07");
    EXPECT_EQ(format_number(12345, 2, '0', false), "12345");
    EXPECT_EQ(format_number(5, 3, ' ', false), "  5");
    EXPECT_EQ(int_to_string(-42), "-42");
}

TEST(Numbers, ScanningAndStrictParsing)
{
    // The lenient scan skips leading spaces, takes a sign and stops at the first character that is
    // no digit, so `12-25` gives 12. With no digits it gives 0.
    const std::vector<std::pair<std::string, int32_t>> scanned = {
        {"42", 42}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"12-25", 12}};
    for (const auto &[text, value] : scanned)
        EXPECT_EQ(str_to_int(text), value) << text;
    // The strict form accepts digits only, without sign or space, and gives 0 for anything else.
    // 4294967296 is one more than 32 bits hold and also gives 0, so a caller cannot tell a failure
    // from a real zero.
    const std::vector<std::pair<std::string, uint32_t>> strict = {
        {"123", 123}, {"", 0}, {"12a", 0}, {"-1", 0}, {" 1", 0}, {"4294967296", 0}, {"4294967295", 4294967295u}};
    for (const auto &[text, value] : strict)
        EXPECT_EQ(str_to_uint_strict(text), value) << text;
}

TEST(Guid, RandomVersion4TextWithOptionalBraces)
{
    // The fixed 4 is the version digit, and the 8, 9, a or b opening the fourth group carries the
    // variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string plain = create_guid(false);
    EXPECT_TRUE(std::regex_match(plain, form)) << plain;
    const std::string braced = create_guid(true);
    // 36 characters plus two braces. A wrong length ends the test here, before the first and last
    // characters are read.
    ASSERT_EQ(braced.size(), 38u);
    EXPECT_EQ(braced.front(), '{');
    EXPECT_EQ(braced.back(), '}');
    EXPECT_NE(create_guid(false), create_guid(false));
}

TEST(Split, DropsOrKeepsEmptyPieces)
{
    EXPECT_EQ(string_split(",a,,b,", ","), (Pieces{"a", "b"}));
    // Four commas make five pieces when empty ones are kept, including those before the first
    // comma and after the last.
    EXPECT_EQ(string_split(",a,,b,", ",", true), (Pieces{"", "a", "", "b", ""}));
    EXPECT_EQ(string_split("", ",", true), (Pieces{""}));
    EXPECT_EQ(string_split("", ","), Pieces{});
    // The separator text is a set of single characters, not one string to be matched whole.
    EXPECT_EQ(string_split("a b:c", " :"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(wstring_split(L"x;;y", L";", true), (std::vector<std::wstring>{L"x", L"", L"y"}));
}

TEST(Split, FirstSeparator)
{
    std::string left, right;
    // An empty left side, a missing separator, and a separator that is not exactly one character
    // are all failures.
    EXPECT_FALSE(string_split_first("=v", "=", left, right));
    EXPECT_FALSE(string_split_first("kv", "=", left, right));
    EXPECT_FALSE(string_split_first("k", "", left, right));
    EXPECT_FALSE(string_split_first("k", "==", left, right));
    ASSERT_TRUE(string_split_first("k=v=w", "=", left, right));
    EXPECT_EQ(left, "k");
    EXPECT_EQ(right, "v=w");
}

TEST(Search, FindAndReverseFind)
{
    EXPECT_EQ(string_find("abcabc", 0, "bc"), 1);
    EXPECT_EQ(string_find("abcabc", 2, "bc"), 4);
    EXPECT_EQ(string_find("abcabc", 6, "a"), -1);
    EXPECT_EQ(string_find("abc", 0, ""), -1);
    EXPECT_EQ(string_find("abc", 0, "x"), -1);
    EXPECT_EQ(string_rfind("abcabc", -1, "bc"), 4);
    EXPECT_EQ(string_rfind("abcabc", 99, "abc"), 3);
    // The start limits where a match may begin: the one at 4 lies beyond 3, so the one at 1 is
    // found.
    EXPECT_EQ(string_rfind("abcabc", 3, "bc"), 1);
    EXPECT_EQ(string_rfind("abcabc", 0, "bc"), -1);
    EXPECT_EQ(string_rfind("", -1, "a"), -1);
    EXPECT_EQ(string_rfind("abc", -1, ""), -1);
}

TEST(Cut, LeftRightMid)
{
    EXPECT_EQ(string_left("hello", 2), "he");
    EXPECT_EQ(string_left("hi", 5), "hi");
    EXPECT_EQ(string_right("hello", 3), "llo");
    EXPECT_EQ(string_right("hi", 5), "hi");
    EXPECT_EQ(string_mid("hello", 1, 3), "ell");
    EXPECT_EQ(string_mid("hello", 2, -1), "llo");
    EXPECT_EQ(string_mid("hello", 5, 1), "");
}

TEST(Trim, BothEndsByCharacterSet)
{
    EXPECT_EQ(trim_left("  xx ", " "), "xx ");
    EXPECT_EQ(trim_right("  xx ", " "), "  xx");
    EXPECT_EQ(trim("-+x+-", "+-"), "x");
    EXPECT_EQ(trim("   ", " "), "");
    EXPECT_EQ(trim(" x ", ""), " x ");
}

TEST(Case, OnlyAsciiLettersChange)
{
    EXPECT_EQ(upper_case("abz\xC3\xA9-1"), "ABZ\xC3\xA9-1");
    EXPECT_EQ(lower_case("ABZ\xC3\x89-1"), "abz\xC3\x89-1");
    EXPECT_EQ(compare_no_case("Hello", "hELLO"), 0);
    // By byte value `a` comes after `B`, so a negative result shows that case is ignored for order
    // too.
    EXPECT_LT(compare_no_case("a", "B"), 0);
}

TEST(Replace, EveryOccurrenceWithoutRescanningTheReplacement)
{
    EXPECT_EQ(string_replace_all("a-b-c", "-", "+"), "a+b+c");
    // The search goes on behind the inserted text; looking at it again would find a new `a` each
    // time and never end.
    EXPECT_EQ(string_replace_all("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(string_replace_all("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(string_replace_all("abc", "", "x"), "abc");
}
