#include "sysaudio/VAReadHead.h"

#include <algorithm>

VAReadHead::VAReadHead(SampleTime slack, SampleTime maxExtraDelay, SampleTime outputQueue, SampleTime longestDrought)
    : mSlack(slack)
    , mMaxExtraDelay(maxExtraDelay)
    , mOutputQueue(outputQueue)
    , mLongestDrought(longestDrought)
{
}

void VAReadHead::Reset()
{
    mPlaced = false;
    mOffset = 0;
    mPlayedEnd = std::numeric_limits<SampleTime>::min();
    mLastHeldEnd = std::numeric_limits<SampleTime>::min();
    mSinceDelivery = 0;
    mDrought = 0;
    mWindowDrought = 0;
    mDroughtWindowFrames = 0;
    mCycle = 0;
    mLastNow = std::numeric_limits<SampleTime>::min();
    mPacedAllowance = 0;
    mRefilling = false;
    mUnpacedRun = 0;
    mAwaitingBacklog = 0;
    RestartWindow();
}

SampleTime VAReadHead::Slack() const
{
    return mDrought > 0 ? std::max(mSlack, mDrought + mDrought / 4 + mCycle) : mSlack;
}

SampleTime VAReadHead::LeastLag() const
{
    // Droughts within the slack are delivery in fragments; a quarter of a longer one to spare.
    return mSlack + std::max<SampleTime>(mDrought - mSlack, 0) / 4;
}

void VAReadHead::NoteDelivery(SampleTime now, std::uint32_t frames, SampleTime left, SampleTime heldEnd)
{
    mCycle = std::max(mCycle, SampleTime(frames));
    // What the output played since its previous cycle, by the clock: no more than its queue,
    // since it ran dry after that. Frames placed beyond it were asked for faster than
    // they play (a refill); they waited for nothing.
    if (mLastNow != std::numeric_limits<SampleTime>::min())
        mPacedAllowance = std::min(mPacedAllowance + std::max<SampleTime>(now - mLastNow, 0), mOutputQueue);
    mLastNow = now;
    const SampleTime paced = std::min(SampleTime(frames), mPacedAllowance);
    mPacedAllowance -= paced;
    mRefilling = mRefilling || left > mOutputQueue;
    if (heldEnd > mLastHeldEnd) {
        // A drought ends (a burst came); one longer than any bridged is a pause of capture.
        if (mLastHeldEnd != std::numeric_limits<SampleTime>::min() && mSinceDelivery <= mLongestDrought) {
            mWindowDrought = std::max(mWindowDrought, mSinceDelivery);
            mDrought = std::max(mDrought, mSinceDelivery);
        }
        mLastHeldEnd = heldEnd;
        mSinceDelivery = 0;
    } else if (!mRefilling) {
        mSinceDelivery += paced;
    }
    // A request longer than the output's queue is a refill: the output ran dry and the
    // server asks for the time it did, all at once. The thread that copies was held up (a
    // stall), and capture's with it; frames placed in one were never waited for in time,
    // so they are no drought of capture.
    mUnpacedRun = paced < SampleTime(frames) ? mUnpacedRun + SampleTime(frames) - paced : 0;
    if (mPlaced && (mRefilling || left > mOutputQueue || mUnpacedRun > mSlack))
        mAwaitingBacklog = Window() + left;
    mRefilling = left > SampleTime(frames) && (mRefilling || left > mOutputQueue);
    mDroughtWindowFrames += SampleTime(frames);
    if (mDroughtWindowFrames >= Window()) {
        if (mWindowDrought < mDrought)
            mDrought = std::max(mWindowDrought, mDrought - std::max<SampleTime>(mDrought / 8, 1));
        mWindowDrought = 0;
        mDroughtWindowFrames = 0;
    }
}

void VAReadHead::RestartWindow()
{
    mWindowFrames = 0;
    mWindowLeastLag = std::numeric_limits<SampleTime>::max();
}

VAReadHead::Read VAReadHead::Place(SampleTime outputTime, SampleTime now, std::uint32_t frames, std::uint32_t framesLeftInRequest,
                                   SampleTime heldStart, SampleTime heldEnd, bool haveBounds)
{
    Read read;
    const SampleTime left = SampleTime(std::max(framesLeftInRequest, frames));
    const SampleTime droughtBefore = mDrought;
    const SampleTime windowDroughtBefore = mWindowDrought;
    NoteDelivery(now, frames, left, heldEnd);
    SampleTime slack = Slack();
    bool placeAfresh = !mPlaced;
    if (mPlaced) {
        const SampleTime readHead = outputTime - mOffset;
        const bool ahead = readHead + SampleTime(frames) > heldEnd; // would play what is not captured yet
        // Far behind the newest frame: the output's clock lost time against capture's (a
        // stall, or a device whose clock runs slow), or what it wants is overwritten already
        // (before capture's start there is only the silence the first request begins with).
        const bool behind = heldEnd - (readHead + left) > slack + mMaxExtraDelay + mDrought ||
                            (haveBounds && heldStart > 0 && readHead + left < heldStart);
        const bool afterStall = mAwaitingBacklog > 0;
        if ((behind || afterStall) && mDrought != droughtBefore) {
            // Far behind even with the grown slack, or just after a refill: the output lost
            // time (its thread stalled and asked for its queue before capture's backlog came),
            // not capture's delivery.
            mDrought = droughtBefore;
            mWindowDrought = windowDroughtBefore;
            slack = Slack();
        }
        // Capture's backlog after a refill, in: beyond the swing of delivery, what the
        // stall left behind is passed over now, while the read position is still at it.
        const bool backlogAfterStall = afterStall && heldEnd - (readHead + left) > slack + mSlack;
        placeAfresh = ahead || behind || backlogAfterStall;
        read.resynced = placeAfresh;
        if (!placeAfresh) {
            mWindowLeastLag = std::min(mWindowLeastLag, heldEnd - (readHead + left));
            mWindowFrames += SampleTime(frames);
            if (mWindowFrames >= Window()) {
                if (mWindowLeastLag > LeastLag() + mSlack) {
                    // Behind all along by more than the swing of delivery: take the extra
                    // delay out. The window spans the longest drought, so its least
                    // distance was just before a burst came; what stays covers the next
                    // drought with a quarter of it to spare.
                    mOffset -= mWindowLeastLag - LeastLag();
                    read.resynced = true;
                }
                RestartWindow();
            }
        }
    }
    mAwaitingBacklog = std::max<SampleTime>(mAwaitingBacklog - SampleTime(frames), 0);
    if (placeAfresh) {
        // The rest of the request ends the slack behind the newest frame. The first request
        // fills the server's whole buffer, with silence before the first captured frame.
        // Inside a drought, what of it has passed already needs no slack any more.
        const SampleTime lag = std::max(mSlack, slack - mSinceDelivery);
        mOffset = outputTime - (heldEnd - left - lag);
        mPlaced = true;
        RestartWindow();
    }
    read.from = outputTime - mOffset;
    if (read.from < mPlayedEnd)
        read.silentFrames = std::uint32_t(std::min<SampleTime>(mPlayedEnd - read.from, SampleTime(frames)));
    mPlayedEnd = std::max(mPlayedEnd, read.from + SampleTime(frames));
    return read;
}
