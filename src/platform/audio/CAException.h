#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

using OSStatus = std::int32_t;

// Builds a status out of a four-character code, most significant byte first.
constexpr OSStatus FourCC(const char (&code)[5])
{
    return static_cast<OSStatus>((std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
                                 (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3])));
}

// The statuses the audio code exchanges among its parts.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = FourCC("stop");
inline constexpr OSStatus kAudioHardwareUnspecifiedError = FourCC("what");
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = FourCC("who?");
inline constexpr OSStatus kAudioHardwareIllegalOperationError = FourCC("nope");
inline constexpr OSStatus kAudioHardwareBadObjectError = FourCC("!obj");
inline constexpr OSStatus kAudioHardwareBadDeviceError = FourCC("!dev");
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = FourCC("unop");

// A status as text: its four characters when all four bytes are printable (the
// way such codes are read), otherwise its decimal value, so that small numbers
// such as the sound server's error codes never put control bytes into a log line.
QString FourCharCodeString(OSStatus status);

// The audio layer's exception: a 32-bit status, and for failures of the sound
// server the server's own explanation. Only the audio layer throws it; its entry
// points turn it into an Error or a log line.
class CAException : public std::exception
{
public:
    explicit CAException(OSStatus status, QString text = {});

    // A failure reported by libpulse: its error number and the library's text for it.
    static CAException fromPulseError(int pulseError);

    OSStatus GetError() const { return m_status; }
    // The Error an entry point hands on: domain "com.tolvane.Movira", code the status.
    Error toError(const QString &context = {}) const;
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    OSStatus m_status;
    QString m_text;
    std::string m_what;
};
