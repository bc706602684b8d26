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
#include <memory>

class QWebSocket;

// What happened to one of the push channel's sockets, as its thread reports it. Each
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
// socket's thread to be freed there (a large tree takes a while to free as well).
using PushSocketEventPtr = std::shared_ptr<PushSocketEvent>;
Q_DECLARE_METATYPE(PushSocketEventPtr)

// The push channel's socket on a thread of its own: the socket is made, read and
// destroyed there, the size limit of RemoteReply applies to its frames and messages, and
// its text frames are read (RemoteReply::parse, depth-limited, never throwing) there as
// well, so that neither TLS, nor putting a message together from its frames, nor reading
// it holds the main thread. The server's pong is dropped here.
//
// Everything the socket does reaches the channel as one stream of `happened` signals,
// queued to the channel's thread in the order it happened: a message always arrives
// before the close that followed it.
//
// The object lives on the worker thread; the channel calls it only through queued calls.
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

    QPointer<QWebSocket> m_socket;
    std::uint64_t m_generation = 0;
    QString m_certificateFailure; // why the current socket's handshake was refused
    bool m_firstClose = false;    // the current socket began closing; why:
    int m_closeCode = 0;
    QString m_closeReason;
    RepeatedEventSummary m_binaryFrames{std::chrono::seconds(5)};
};
