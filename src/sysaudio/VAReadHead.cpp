#include "sysaudio/VAReadHead.h"

#include <algorithm>

VAReadHead::VAReadHead(SampleTime slack, SampleTime maxExtraDelay)
    : mSlack(slack)
    , mMaxExtraDelay(maxExtraDelay)
{
}

void VAReadHead::Reset()
{
    mPlaced = false;
    mOffset = 0;
    mPlayedEnd = std::numeric_limits<SampleTime>::min();
    RestartWindow();
}

void VAReadHead::RestartWindow()
{
    mWindowFrames = 0;
    mWindowLeastLag = std::numeric_limits<SampleTime>::max();
}

VAReadHead::Read VAReadHead::Place(SampleTime outputTime, std::uint32_t frames, std::uint32_t framesLeftInRequest, SampleTime heldStart,
                                   SampleTime heldEnd, bool haveBounds)
{
    Read read;
    const SampleTime left = SampleTime(std::max(framesLeftInRequest, frames));
    bool placeAfresh = !mPlaced;
    if (mPlaced) {
        const SampleTime readHead = outputTime - mOffset;
        const bool ahead = readHead + SampleTime(frames) > heldEnd; // would play what is not captured yet
        // Far behind the newest frame: the output's clock lost time against capture's (a
        // stall, or a device whose clock runs slow), or what it wants is overwritten already
        // (before capture's start there is only the silence the first request begins with).
        const bool behind =
            heldEnd - (readHead + left) > mSlack + mMaxExtraDelay || (haveBounds && heldStart > 0 && readHead + left < heldStart);
        placeAfresh = ahead || behind;
        read.resynced = placeAfresh;
        if (!placeAfresh) {
            mWindowLeastLag = std::min(mWindowLeastLag, heldEnd - (readHead + left));
            mWindowFrames += SampleTime(frames);
            if (mWindowFrames >= mMaxExtraDelay) {
                if (mWindowLeastLag > 2 * mSlack) {
                    // Behind all along by more than the swing of delivery: take the extra
                    // delay out, no further than a new start would place the request's end.
                    mOffset -= mWindowLeastLag - mSlack;
                    read.resynced = true;
                }
                RestartWindow();
            }
        }
    }
    if (placeAfresh) {
        // The rest of the request ends the slack behind the newest frame. The first request
        // fills the server's whole buffer, with silence before the first captured frame.
        mOffset = outputTime - (heldEnd - left - mSlack);
        mPlaced = true;
        RestartWindow();
    }
    read.from = outputTime - mOffset;
    if (read.from < mPlayedEnd)
        read.silentFrames = std::uint32_t(std::min<SampleTime>(mPlayedEnd - read.from, SampleTime(frames)));
    mPlayedEnd = std::max(mPlayedEnd, read.from + SampleTime(frames));
    return read;
}
