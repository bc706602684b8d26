#pragma once

#include <QColor>

// The colours shared by every window of the application.
namespace qk::palette {

inline QColor windowBody() { return QColor(QStringLiteral("#22222D")); }
inline QColor titleBar() { return QColor(QStringLiteral("#31313E")); }
inline QColor accent() { return QColor(QStringLiteral("#009BF5")); }
inline QColor accentHover() { return QColor(QStringLiteral("#0177BB")); }
inline QColor accentPressed() { return QColor(QStringLiteral("#4CBEFF")); }
inline QColor inputBackground() { return QColor(QStringLiteral("#00001A")); }

} // namespace qk::palette
