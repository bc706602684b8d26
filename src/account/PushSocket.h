#pragma once

#include <QAbstractSocket>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "platform/core/RepeatedEventSummary.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QWebSocket;

// What happened to one of the push channel's sockets, as PushSocket reports it. Each
// socket the channel opens has its own generation number; the channel ignores what a
// socket it has replaced or dropped still says.
struct PushSocketEvent
{
    enum class Kind {
        Opened,  // the handshake is done
        Closing, // the closing handshake began
        Message, // a text frame, read
        Closed,  // the connection ended (after a close, or refused while opening)
        Failed,  // a network or TLS failure
    };

    std::uint64_t generation = 0;
    Kind kind = Kind::Closed;
    // Message: the frame's JSON object (empty when the frame was no JSON object); `error`
    // says why it could not be read, empty when it was an object.
    QVariantMap message;
    // Closed, Failed: why, for the log (the refused certificate when there was one).
    // Message: why the frame was no JSON object.
    QString error;
    int closeCode = 0;                 // Closed
    QString closeReason;               // Closed: the reason the closing side gave
    bool certificateRefused = false;   // Closed, Failed: `error` names the refused certificate
};
// Shared, so that the receiver can take a message out of it and hand it back to the
// reading thread to be freed there (a large tree takes a while to free as well).
using PushSocketEventPtr = std::shared_ptr<PushSocketEvent>;
Q_DECLARE_METATYPE(PushSocketEventPtr)

// The push channel's socket. It lives on the channel's thread (the main thread), whose event
// loop drives the socket: TLS and putting a message together from its frames happen there
// without blocking, within the size limit of RemoteReply. Its text frames are read
// (RemoteReply::parse, depth-limited, never throwing) on the reading thread of RemoteReply,
// so that reading a large message never holds the main thread. The server's pong is
// dropped there.
//
// Everything the socket does reaches the channel as one stream of `happened` signals on
// the main thread, in the order it happened: every event takes the same way through the
// reading thread, so a message always arrives before the close that followed it.
class PushSocket : public QObject
{
    Q_OBJECT
public:
    PushSocket() = default;
    ~PushSocket() override;

    // Replaces the current socket (aborted at once) with one opening `url`.
    void open(std::uint64_t generation, const QUrl &url);
    // Sends a text frame on the socket of that generation when it is open.
    void send(std::uint64_t generation, const QString &text);
    // A protocol ping frame on the socket of that generation when it is open.
    void ping(std::uint64_t generation);
    // Drops the socket of that generation: a connected one is closed with a close frame,
    // any other aborted. It says nothing more.
    void drop(std::uint64_t generation);
    // Aborts and destroys the current socket at once (the channel shuts down).
    void abort();

signals:
    void happened(const PushSocketEventPtr &event);

private:
    void release(bool closeFirst);
    void report(PushSocketEvent::Kind kind);
    void receiveText(const QString &text);
    // Makes the event on the reading thread and tells it on the main thread, behind every
    // event told before it; `make` may answer null (nothing to tell).
    void tell(std::function<PushSocketEventPtr()> make);

    QPointer<QWebSocket> m_socket;
    std::uint64_t m_generation = 0;
    QString m_certificateFailure; // why the current socket's handshake was refused
    bool m_firstClose = false;    // the current socket began closing; why:
    int m_closeCode = 0;
    QString m_closeReason;
    RepeatedEventSummary m_binaryFrames{std::chrono::seconds(5)};
};
