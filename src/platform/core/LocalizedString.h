#pragma once

#include <QString>
#include <QVariantList>

// The text shown for a localization key in the language attached at start-up (else the
// system language); the key itself when no table has it. Any thread.
QString localizedString(const QString &key);

// Fills the placeholders of a (localized) text in order from `args`: %d %i %u %ld %lu
// %lld %llu (optional zero flag and width, e.g. %02lu), %@ and %s; "%%" is a percent
// sign. The text is never handed to printf: a placeholder without an argument, or one
// this function does not know, stays as it is written.
QString formatLocalizedString(const QString &text, const QVariantList &args);
