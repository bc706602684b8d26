#pragma once

#include <QColor>
#include <QString>

// The style sheets with which the kit dresses stock Qt widgets on its dark windows.
namespace qk::stylesheet {

// Thin scroll bars of either direction: a translucent white handle with rounded ends on no
// track, without arrow buttons. For a scroll area or any widget above its scroll bars.
inline QString scrollBars()
{
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar:horizontal { background: transparent; height: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 90); border-radius: 3px; min-width: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: transparent; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

// The colour of the scroll bars' handle (over whatever lies behind it).
inline QColor scrollBarHandle() { return QColor(255, 255, 255, 90); }

} // namespace qk::stylesheet
