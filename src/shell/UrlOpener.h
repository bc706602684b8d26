#pragma once

#include <QUrl>

#include <functional>

// Opens web addresses in the user's browser. Only http and https addresses with a host
// are opened: anything else (file:, javascript:, a bare path, a scheme that would start
// another program) is refused with a warning line and a message to the user; a web page
// that no browser could be started for is told as that.
//
// install() makes it the kit's URL hook, so that QKKitSettings::openUrl() and
// HyperLinkManager::openURLWithUrlString() go through it.
class UrlOpener
{
public:
    // Hands the address to the desktop; answers whether it did.
    using Launcher = std::function<bool(const QUrl &url)>;
    enum class Failure {
        NotAWebPage, // refused: not an http or https address with a host
        NoBrowser,   // a web page, but the desktop could start no browser for it
    };
    // Tells the user that `url` was not opened, and why.
    using FailureReporter = std::function<void(const QUrl &url, Failure why)>;

    // Empty functions stand for the desktop's browser and an alert over the active window
    // (the main window when none is active).
    explicit UrlOpener(Launcher launcher = {}, FailureReporter reporter = {});

    static bool isAllowed(const QUrl &url);

    // Answers whether the address was handed to the browser.
    bool open(const QUrl &url) const;

    // The process's opener becomes the kit's URL hook.
    static void install();

private:
    Launcher m_launcher;
    FailureReporter m_reporter;
};
