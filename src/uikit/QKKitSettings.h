#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

// The one place where the application shell plugs itself into the kit. The kit never
// calls the shell: it asks these hooks, which the shell installs at launch and tests
// replace with recorders.
class QKKitSettings
{
public:
    using WindowEventHandler = std::function<void(const QString &windowName)>;
    using WindowProvider = std::function<QWidget *()>;
    using UrlOpener = std::function<void(const QUrl &url)>;
    using ImageProvider = std::function<QPixmap(const QString &name)>;

    // Analytics: a window or view controller came on screen / went away.
    static void setWindowShownHandler(WindowEventHandler handler);
    static void setWindowClosedHandler(WindowEventHandler handler);
    static void trackCommonEventShowWindow(const QString &windowName);
    static void trackCommonEventCloseWindow(const QString &windowName);

    // The application's main window, the default parent of sheets and overlays.
    static void setDefaultWindowProvider(WindowProvider provider);
    static QWidget *defaultWindow();

    static void setUrlOpener(UrlOpener opener);
    static void openUrl(const QUrl &url);

    // Images by resource name ("common_choose_n"); a null pixmap when there is none.
    static void setImageProvider(ImageProvider provider);
    static QPixmap imageNamed(const QString &name);

    // Puts every hook back to its built-in behaviour.
    static void reset();
};
