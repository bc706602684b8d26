/*
 * Runs a tray icon that shows either the application's glyph or the virtual device's volume as one
 * of four images. In volume mode a change leads to updateVolumeStatusBarIcon(), which reads the
 * device on the sound server queue, picks the image with volumeIconFor() and has showVolumeIcon()
 * set it on the main thread. setIcon() chooses the mode and stores it in the user defaults. The
 * glyphs take the palette's text colour, and an event filter on the application rebuilds them when
 * that colour changes, reusing the last volume image without asking the server.
 */
#include "recordui/sysaudio/VAStatusBarItem.h"

#include "platform/audio/AudioLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAUserDefaults.h"
#include "sysaudio/VAVolumeChangeListener.h"
#include "uikit/QKKitSettings.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// The image's shape filled with one colour, like the symbolic icons around it in the panel.
QIcon glyphIcon(const QString &name, const QColor &colour)
{
    const QImage shape = QKKitSettings::imageNamed(name).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull())
        return {};
    QImage glyph(shape.size(), QImage::Format_ARGB32_Premultiplied);
    // Both images need the same ratio, or drawImage() would scale the shape: 44 pixels at a ratio
    // of 2 cover 22 units in each.
    glyph.setDevicePixelRatio(shape.devicePixelRatio());
    glyph.fill(colour);
    QPainter painter(&glyph);
    // Keeps the fill colour and scales it by the shape's alpha; the shape's own colours are
    // dropped. A pixel the shape leaves transparent becomes transparent, a half-covered one half
    // as strong.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, shape);
    painter.end();
    return QIcon(QPixmap::fromImage(glyph));
}

} // namespace

QColor VAStatusBarItem::glyphColourFor(const QPalette &palette)
{
    QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
    // A translucent text colour would otherwise thin out the glyph on top of the shape's own
    // alpha.
    colour.setAlpha(255);
    return colour;
}

VAStatusBarItem::VolumeIcon VAStatusBarItem::volumeIconFor(bool hasVolume, bool muted, float volume)
{
    // Each limit belongs to the step above it: 0.04 gives no waves, 0.05 one, 0.33 two and 0.66
    // three. A device without a volume control gets three waves whether muted or not, and
    // showVolumeIcon() draws them disabled.
    if (!hasVolume)
        return VolumeIcon::ThreeWaves;
    if (muted || volume < 0.05F)
        return VolumeIcon::ZeroWaves;
    if (volume < 0.33F)
        return VolumeIcon::OneWave;
    if (volume < 0.66F)
        return VolumeIcon::TwoWaves;
    return VolumeIcon::ThreeWaves;
}

VAStatusBarItem::VAStatusBarItem(QMenu *menu, VAAudioDeviceManager &audioDevices, VAUserDefaults &userDefaults, QObject *parent)
    : QObject(parent)
    , m_audioDevices(audioDevices)
    , m_userDefaults(userDefaults)
    , m_statusBarItem(new QSystemTrayIcon(this))
{
    // Has to run before any icon is set. The application's glyph then serves as the first image,
    // since in volume mode the real one arrives only after a read.
    initIcons();
    m_statusBarItem->setContextMenu(menu);
    m_statusBarItem->setToolTip(QApplication::applicationDisplayName());
    m_statusBarItem->setIcon(m_fermataIcon);
    // A stored value other than Volume counts as Application, and setIcon() writes that choice
    // back.
    setIcon(m_userDefaults.statusBarIcon() == qint64(Icon::Volume) ? Icon::Volume : Icon::Application);
    m_statusBarItem->show();
    // The desktop's theme may change under way (light to dark): the icons follow it.
    qApp->installEventFilter(this);
    const auto device = m_audioDevices.vaDevice();
    QPointer<VAStatusBarItem> self(this);
    m_volumeChangeListener = std::make_unique<VAVolumeChangeListener>(device ? device->GetObjectID() : AudioObjectID{}, [self] {
        if (self)
            self->vaDeviceVolumeDidChange();
    });
}

VAStatusBarItem::~VAStatusBarItem() = default;

void VAStatusBarItem::initIcons()
{
    m_glyphColour = glyphColourFor(QGuiApplication::palette());
    m_fermataIcon = glyphIcon(QStringLiteral("FermataIcon"), m_glyphColour);
    for (int waves = 0; waves < 4; ++waves)
        m_volumeIcons[waves] = glyphIcon(QStringLiteral("Volume%1").arg(waves), m_glyphColour);
}

bool VAStatusBarItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange &&
        glyphColourFor(QGuiApplication::palette()) != m_glyphColour) {
        initIcons();
        // Until the first volume read is back there is no image to redraw; its result will use the
        // new icons anyway.
        if (m_icon == Icon::Volume && m_shownVolumeIcon)
            showVolumeIcon(*m_shownVolumeIcon, !m_looksDisabled);
        else if (m_icon == Icon::Application)
            m_statusBarItem->setIcon(m_fermataIcon);
        emit iconUpdated();
    }
    // The event is only observed here, so the application still handles the palette change itself.
    return QObject::eventFilter(watched, event);
}

void VAStatusBarItem::setIcon(Icon icon)
{
    m_icon = icon;
    m_userDefaults.setStatusBarIcon(qint64(icon));
    if (icon == Icon::Volume) {
        updateVolumeStatusBarIcon();
        return;
    }
    ++m_update; // a read under way no longer applies
    m_statusBarItem->setIcon(m_fermataIcon);
    // Forgotten so that, after a return to volume mode, a palette change cannot bring back the old
    // image before a new read is in.
    m_shownVolumeIcon.reset();
    m_looksDisabled = false;
    emit iconUpdated();
}

void VAStatusBarItem::vaDeviceVolumeDidChange()
{
    if (m_icon == Icon::Volume)
        updateVolumeStatusBarIcon();
}

// The device is read off the main thread (the server answers take a round trip).
void VAStatusBarItem::updateVolumeStatusBarIcon()
{
    // Shared with setIcon(): a newer read or a switch to the application's glyph raises the
    // number, and this result is then dropped.
    const quint64 update = ++m_update;
    const auto device = m_audioDevices.vaDevice();
    QPointer<VAStatusBarItem> self(this);
    soundServerQueue().async([self, update, device] {
        bool hasVolume = false;
        VolumeIcon icon = VolumeIcon::ThreeWaves;
        RunAndLogExceptions(__FILE__, __LINE__, "-[VAStatusBarItem updateVolumeStatusBarIcon]", [&] {
            if (!device)
                return;
            constexpr auto scope = AudioObjectPropertyScope::Output;
            hasVolume = device->HasVolumeControl(scope, 0);
            // The mute state is asked for only if the device has both controls; without a volume
            // control, muted stays false.
            const bool muted = hasVolume && device->HasMuteControl(scope, 0) && device->GetMuteControlValue(scope, 0);
            icon = volumeIconFor(hasVolume, muted, hasVolume ? device->GetVolumeControlScalarValue(scope, 0) : 1.0F);
        });
        DispatchQueue::main().async([self, update, icon, hasVolume] {
            if (self && self->m_update == update && self->m_icon == Icon::Volume)
                self->showVolumeIcon(icon, hasVolume);
        });
    });
}

void VAStatusBarItem::showVolumeIcon(VolumeIcon icon, bool hasVolume)
{
    // Kept for eventFilter(), which redraws the same image in the same state after a colour
    // change.
    m_shownVolumeIcon = icon;
    m_looksDisabled = !hasVolume;
    // The enumerators serve as indexes, so they must run from 0 to 3 in the order of the images
    // loaded in initIcons().
    const QIcon &image = m_volumeIcons[int(icon)];
    m_statusBarItem->setIcon(hasVolume ? image : QIcon(image.pixmap(QSize(22, 22), QIcon::Disabled)));
    emit iconUpdated();
}
