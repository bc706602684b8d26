/*
 * Maps stored settings to what the preset controls display, and computes the fixed frames of the
 * main window's views. The mapping functions keep no state; the index look-ups read the offered
 * lists from AppSettings and fall back to the first entry. The frames build on one another: the
 * record button places the separator, which sets the preset container's width, so moving one
 * shifts those derived from it.
 */
#include "recordui/main/PresetChoices.h"

#include "engine/AppSettings.h"
#include "uikit/QKStringHelpers.h"
#include "uikit/ZXLocalization.h"

namespace recordui {

int quantityIndex(qint64 quantity)
{
    const qsizetype index = AppSettings::availableQuantityType().indexOf(quantity);
    return index < 0 ? 0 : int(index);
}

int framerateIndex(float framerate)
{
    const QStringList rates = AppSettings::availableVideoFrameRate();
    for (qsizetype i = 0; i < rates.size(); ++i) {
        // Exact equality works because both sides are floats; comparing with a double parsed from
        // "29.97" would fail.
        if (rates.at(i).toFloat() == framerate)
            return int(i);
    }
    return 0;
}

int audioFileTypeIndex(const QString &fileType)
{
    const qsizetype index = AppSettings::availableAudioFileType().indexOf(fileType);
    return index < 0 ? 0 : int(index);
}

SourceBadge soundBadge(bool on, bool hasVirtualDevice)
{
    if (!on)
        return SourceBadge::Off;
    // The caution badge needs the source switched on; a source that is off shows Off even when the
    // device is missing.
    return hasVirtualDevice ? SourceBadge::Hidden : SourceBadge::Caution;
}

SourceBadge microphoneBadge(bool on, bool permitted)
{
    if (!on)
        return SourceBadge::Off;
    return permitted ? SourceBadge::Hidden : SourceBadge::Caution;
}

QString badgeImageName(SourceBadge badge)
{
    switch (badge) {
    case SourceBadge::Off:
        return QStringLiteral("common_icon_close");
    case SourceBadge::Caution:
        return QStringLiteral("common_icon_caution");
    case SourceBadge::Hidden:
        break;
    }
    return {};
}

TimerButtonLook timerButtonLook(qint64 maxRecordTimeSeconds)
{
    // Zero and negative limits both mean no limit is shown: the button is unselected and carries
    // its plain title.
    if (maxRecordTimeSeconds < 1)
        return {false, ZXLocalizedString(QStringLiteral("timer_record_btn_title"))};
    return {true, qk::durationStringFromTimeInterval(double(maxRecordTimeSeconds))};
}

namespace frames {

namespace {
constexpr int kModeButtonWidth = 108;
constexpr int kModeButtonHeight = 100;
constexpr int kSmallButton = 16;
constexpr int kRecordButton = 76;
constexpr int kMenuWidth = 68;
constexpr int kMenuHeight = 20;
constexpr int kIcon = 30;
constexpr int kBadge = 12;
constexpr int kMenuBottomInset = 9;
constexpr int kIconToMenu = 20;

int rightEdgeInset(int width, int inset) { return kWindowWidth - inset - width; }
int centredY(int height, int areaHeight) { return (areaHeight - height) / 2; }
} // namespace

QRect modeButton(int index)
{
    // Steps of 140 put the last button at x 470, ending at 578, which leaves the same 50 margin as
    // on the left.
    return QRect(50 + index * (kModeButtonWidth + 32), 38, kModeButtonWidth, kModeButtonHeight);
}

QRect backButton() { return QRect(20, 15, 14, 14); }

QRect typeMenu()
{
    const QRect back = backButton();
    // QRect::right() is left + width - 1, hence the + 1 here and in the frames below: 33 + 1 + 17
    // gives x 51. The centre rounds down to 21, so + 1 makes the 20-high menu start at 12 and
    // share the button's middle line, 22.
    return QRect(back.right() + 1 + 17, back.center().y() - 10 + 1, 102, 20);
}

QRect recordButton()
{
    return QRect(rightEdgeInset(kRecordButton, 20), centredY(kRecordButton, kContentHeight), kRecordButton, kRecordButton);
}

QRect separator()
{
    // With the record button at x 532, the line starts at 500 and leaves a gap of 30 after its 2
    // pixels.
    return QRect(recordButton().left() - 30 - 2, centredY(76, kContentHeight), 2, 76);
}

QRect presetContainer()
{
    return QRect(0, centredY(kPanelHeight, kContentHeight), separator().left(), kPanelHeight);
}

QRect videoListButton() { return QRect(20, kContentHeight - 13 - kSmallButton, kSmallButton, kSmallButton); }

QRect settingsButton()
{
    const QRect list = videoListButton();
    return QRect(list.right() + 1 + 12, list.top(), kSmallButton, kSmallButton);
}

QRect timerButton(const QSize &size)
{
    const int centre = videoListButton().top() + kSmallButton / 2;
    // The right edge stays 20 from the window's edge whatever the width, so a longer title grows
    // to the left.
    return QRect(rightEdgeInset(size.width(), 20), centre - size.height() / 2, size.width(), size.height());
}

QRect panelMenu(int column, int gap)
{
    return QRect(column * (kMenuWidth + gap), kPanelHeight - kMenuBottomInset - kMenuHeight, kMenuWidth, kMenuHeight);
}

QRect panelIcon(int column, int gap)
{
    const QRect menu = panelMenu(column, gap);
    return QRect(menu.left() + (kMenuWidth - kIcon) / 2, menu.top() - kIconToMenu - kIcon, kIcon, kIcon);
}

QRect panelBadge(int column, int gap)
{
    const QRect icon = panelIcon(column, gap);
    return QRect(icon.right() + 1 - kBadge, icon.bottom() + 1 - kBadge, kBadge, kBadge);
}

QRect cameraMenuButton()
{
    // Column 2 and gap 28 must match the panel that holds the webcam icon: the icon starts at x
    // 211, so the arrow lands at 245.
    const QRect icon = panelIcon(2, 28);
    return QRect(icon.right() + 1 + 4, icon.center().y() + 1 - 4, 16, 8);
}

} // namespace frames

} // namespace recordui
