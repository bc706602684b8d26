/*
 * Pins three shared palette colours to their hex values, compared as lowercase text from
 * QColor::name().
 */
#include "uikit/QKPalette.h"

#include <gtest/gtest.h>

TEST(Palette, SharedColoursHaveTheirHexValues)
{
    EXPECT_EQ(qk::palette::windowBody().name(), QStringLiteral("#22222d"));
    EXPECT_EQ(qk::palette::titleBar().name(), QStringLiteral("#31313e"));
    EXPECT_EQ(qk::palette::accent().name(), QStringLiteral("#009bf5"));
}
