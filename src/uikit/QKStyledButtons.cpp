/*
 * Presets the colours, borders, corners and images of QKButton for particular roles, entirely in
 * the constructors. The three choice buttons share one helper that makes them selectable and gives
 * them a normal and a selected image. Those images are looked up by name in the kit settings first
 * and painted here when that lookup yields a null pixmap.
 */
#include "uikit/QKStyledButtons.h"

#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"

#include <QPainter>

namespace {

constexpr qreal kStyledRadius = 3.5;
constexpr int kChoiceImageSize = 14;

QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

QPixmap drawnChoiceImage(bool round, bool selected)
{
    QPixmap pixmap(kChoiceImageSize, kChoiceImageSize);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke lies half on each side of its path, so the inset is half the pen's 1.5; without it
    // the outer half would be cut off at the pixmap's edge. The path ends up 14 - 1.5 = 12.5 wide.
    const QRectF frame = QRectF(pixmap.rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(selected ? qk::palette::accent() : white(0.6), 1.5));
    painter.setBrush(Qt::NoBrush);
    if (round)
        painter.drawEllipse(frame);
    else
        painter.drawRoundedRect(frame, 2, 2);
    // The filled mark is 12.5 - 6 = 6.5 wide, which leaves a gap of 2.25 to the inner edge of the
    // outline.
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qk::palette::accent());
        if (round)
            painter.drawEllipse(frame.adjusted(3, 3, -3, -3));
        else
            painter.drawRoundedRect(frame.adjusted(3, 3, -3, -3), 1, 1);
    }
    return pixmap;
}

void styleAsChoice(QKButton *button, const QString &normalImage, const QString &selectedImage)
{
    button->setNormalColor(white(0.85));
    button->setBackgroundNormalColor(Qt::transparent);
    button->setImagePosition(QKButton::ImageLeft);
    button->setCanSelected(true);
    // Each image is looked up separately, so one may come from the application while the other is
    // drawn.
    button->setNormalImage(qk::buttonImageNamed(normalImage));
    button->setSelectedImage(qk::buttonImageNamed(selectedImage));
}

} // namespace

QPixmap qk::buttonImageNamed(const QString &name)
{
    const QPixmap image = QKKitSettings::imageNamed(name);
    if (!image.isNull())
        return image;
    // Only these four names have a drawn form, and the "_s" ending picks the selected one; any
    // other unknown name gives a null pixmap.
    if (name == QLatin1String("common_icon_radio") || name == QLatin1String("common_icon_radio_s"))
        return drawnChoiceImage(true, name.endsWith(QLatin1String("_s")));
    if (name == QLatin1String("common_choose_n") || name == QLatin1String("common_choose_s"))
        return drawnChoiceImage(false, name.endsWith(QLatin1String("_s")));
    return {};
}

QVCommitButton::QVCommitButton(QWidget *parent)
    : QKButton(parent)
{
    setNormalColor(white(1.0));
    setDisabledColor(white(0.35));
    setBackgroundNormalColor(qk::colorWithHexString(QStringLiteral("#009BF5")));
    setBackgroundHoverColor(qk::colorWithHexString(QStringLiteral("#0177BB")));
    setBackgroundHighlightColor(qk::colorWithHexString(QStringLiteral("#4CBEFF")));
    // Disabled, the accent fades into the dark body, so it cannot pass for the live button.
    setBackgroundDisabledColor(white(0.12));
    setCornerNormalRadius(kStyledRadius);
}

QVCloseButton::QVCloseButton(QWidget *parent)
    : QKButton(parent)
{
    setNormalColor(white(0.85));
    // Hovering makes the background solid white, so the title turns black to stay readable. The
    // highlight colour is set back to light because its background is the accent; the bordered
    // button below follows the same scheme.
    setHoverColor(Qt::black);
    setHighlightColor(white(0.85));
    setDisabledColor(white(0.3));
    setBackgroundNormalColor(white(0.25));
    setBackgroundHoverColor(white(1.0));
    setBackgroundHighlightColor(qk::colorWithHexString(QStringLiteral("#009BF5")));
    setBackgroundDisabledColor(white(0.1));
    setCornerNormalRadius(kStyledRadius);
}

QVPlainButton::QVPlainButton(QWidget *parent)
    : QKButton(parent)
{
    setNormalColor(white(0.85));
    // Only the normal and hover title colours are set; everything else stays as QKButton has it.
    setHoverColor(qk::colorWithHexString(QStringLiteral("#009BF5")));
}

QVBorderedPlainButton::QVBorderedPlainButton(QWidget *parent)
    : QKButton(parent)
{
    setNormalColor(white(0.85));
    setHoverColor(Qt::black);
    setHighlightColor(white(0.85));
    setBackgroundNormalColor(Qt::transparent);
    setBackgroundHoverColor(Qt::white);
    setBackgroundHighlightColor(qk::colorWithHexString(QStringLiteral("#009BF5")));
    setCornerNormalRadius(kStyledRadius);
    setHasBorder(true);
    setBorderNormalWidth(1);
    // The border disappears when disabled, so no disabled border colour is set.
    setBorderDisabledWidth(0);
    setBorderNormalColor(white(0.6));
    setBorderHoverColor(Qt::white);
    setBorderHighlightColor(qk::colorWithHexString(QStringLiteral("#009BF5")));
}

QKRadioButton::QKRadioButton(QWidget *parent)
    : QKButton(parent)
{
    styleAsChoice(this, QStringLiteral("common_icon_radio"), QStringLiteral("common_icon_radio_s"));
}

QKCheckButton::QKCheckButton(QWidget *parent)
    : QKButton(parent)
{
    styleAsChoice(this, QStringLiteral("common_choose_n"), QStringLiteral("common_choose_s"));
}

QVCheckButton::QVCheckButton(QWidget *parent)
    : QKButton(parent)
{
    // These are the same two images as in QKCheckButton, so a change of look has to be made in
    // both constructors.
    styleAsChoice(this, QStringLiteral("common_choose_n"), QStringLiteral("common_choose_s"));
}
