#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps one running application per user. The first process listens on a local socket
// (a name per user, in the user's runtime folder); a later launch connects to it,
// forwards its arguments and exits. A socket left by a crashed instance (nobody
// answers on it) is removed and the new process becomes the instance. A lock file
// beside the socket makes two launches at the same moment agree on one instance.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    static constexpr std::chrono::milliseconds kForwardTimeout{3000};

    // `serverName`: a full socket path, or a name placed in the runtime folder.
    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "movira-<uid>.socket" in $XDG_RUNTIME_DIR, else in the temporary folder.
    static QString defaultServerName();

    // Forwards `arguments` to a running instance (Secondary: this process should exit 0),
    // or becomes the instance (Primary). Failed: no instance answered and this process
    // could not listen either; it runs on alone (logged).
    Role start(const QStringList &arguments);

    QString serverPath() const { return m_serverPath; }

signals:
    // Another launch forwarded its arguments (without the program name).
    void messageReceived(const QStringList &arguments);

private:
    bool forward(const QStringList &arguments);
    bool listen();
    void readClient(QLocalSocket *socket);

    QString m_serverPath;
    QLocalServer *m_server = nullptr;
};
