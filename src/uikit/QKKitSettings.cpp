/*
 * Keeps the callbacks that the application installs and routes the kit's requests through them.
 * All of them live in one shared Hooks object, and each request checks its hook at the time of the
 * call. Without a hook, window events are dropped, the default window is null, addresses go to the
 * desktop's handler and images come from the resources.
 */
#include "uikit/QKKitSettings.h"

#include "uikit/ZXLocalization.h"

#include <QDesktopServices>
#include <QFile>

namespace {

struct Hooks
{
    QKKitSettings::WindowEventHandler shown;
    QKKitSettings::WindowEventHandler closed;
    QKKitSettings::WindowProvider defaultWindow;
    QKKitSettings::UrlOpener urlOpener;
    QKKitSettings::ImageProvider imageProvider;
};

Hooks &hooks()
{
    // Built on first use, so a hook can be set even during static initialisation.
    static Hooks instance;
    return instance;
}

QPixmap imageFromResources(const QString &name)
{
    qk::registerImages();
    // The first existing path wins, so a PNG under images hides an SVG of the same name.
    for (const QString &pattern : {QStringLiteral(":/images/%1.png"), QStringLiteral(":/images/%1.svg"),
                                   QStringLiteral(":/%1.png")}) {
        const QString path = pattern.arg(name);
        if (QFile::exists(path))
            return QPixmap(path);
    }
    return {};
}

} // namespace

void QKKitSettings::setWindowShownHandler(WindowEventHandler handler) { hooks().shown = std::move(handler); }
void QKKitSettings::setWindowClosedHandler(WindowEventHandler handler) { hooks().closed = std::move(handler); }

void QKKitSettings::trackCommonEventShowWindow(const QString &windowName)
{
    if (hooks().shown)
        hooks().shown(windowName);
}

void QKKitSettings::trackCommonEventCloseWindow(const QString &windowName)
{
    if (hooks().closed)
        hooks().closed(windowName);
}

void QKKitSettings::setDefaultWindowProvider(WindowProvider provider) { hooks().defaultWindow = std::move(provider); }

QWidget *QKKitSettings::defaultWindow()
{
    return hooks().defaultWindow ? hooks().defaultWindow() : nullptr;
}

void QKKitSettings::setUrlOpener(UrlOpener opener) { hooks().urlOpener = std::move(opener); }

void QKKitSettings::openUrl(const QUrl &url)
{
    if (hooks().urlOpener)
        hooks().urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

void QKKitSettings::setImageProvider(ImageProvider provider) { hooks().imageProvider = std::move(provider); }

QPixmap QKKitSettings::imageNamed(const QString &name)
{
    // An installed provider replaces the resource lookup entirely: a null pixmap from it is
    // returned as it is.
    return hooks().imageProvider ? hooks().imageProvider(name) : imageFromResources(name);
}

// Assigning a fresh Hooks empties every callback, which brings back the fallbacks.
void QKKitSettings::reset() { hooks() = Hooks{}; }
