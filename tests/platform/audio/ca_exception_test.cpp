// Statuses as text, and libpulse's errors as exceptions.
#include "platform/audio/CAException.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <gtest/gtest.h>

TEST(FourCharCodeString, PrintableCodesStayFourCharactersAndOthersBecomeNumbers)
{
    struct Case
    {
        OSStatus status;
        const char *text;
    };
    // A status reads as text only if all four of its bytes are printable, otherwise as a signed
    // decimal. 0x41424300 has three letters, but its last byte is 0, so the whole value is written
    // out as 1094861568.
    const Case cases[] = {
        {FourCC("!dev"), "!dev"},
        {FourCC("nope"), "nope"},
        {FourCC("who?"), "who?"},
        {0, "0"},
        {3, "3"},
        {-1, "-1"},
        {-50, "-50"},
        {0x41424300, "1094861568"}, // "ABC" and a NUL byte
    };
    for (const Case &c : cases)
        EXPECT_EQ(FourCharCodeString(c.status), QString::fromLatin1(c.text)) << c.status;
}

TEST(CAException, PulseErrorsCarryTheirNumberAndTheLibrarysText)
{
    const CAException exception = CAException::fromPulseError(PA_ERR_NOENTITY);
    EXPECT_EQ(exception.GetError(), PA_ERR_NOENTITY);
    EXPECT_EQ(exception.text(), QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY)));
    // what() need only contain the library's text, so wording around it may change without failing
    // here, while text() must equal it exactly.
    EXPECT_NE(std::string(exception.what()).find(pa_strerror(PA_ERR_NOENTITY)), std::string::npos);
}

TEST(CAException, BecomesAnErrorOfTheApplicationsDomainWithTheStatusAsCode)
{
    const Error fourCharacters = CAException(FourCC("!dev")).toError(QStringLiteral("Cannot switch"));
    EXPECT_EQ(fourCharacters.domain(), QStringLiteral("com.tolvane.Movira"));
    EXPECT_EQ(fourCharacters.code(), FourCC("!dev"));
    // The caller's context comes first, then the status in both forms: the bytes 0x21 0x64 0x65
    // 0x76 are '!dev' and, as one number, 560227702.
    EXPECT_EQ(fourCharacters.message(), QStringLiteral("Cannot switch: audio status '!dev' (560227702)"));

    // Without a context the message is the library's text alone, with no prefix or number.
    const Error pulse = CAException::fromPulseError(PA_ERR_NOENTITY).toError();
    EXPECT_EQ(pulse.code(), PA_ERR_NOENTITY);
    EXPECT_EQ(pulse.message(), QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY)));
}
