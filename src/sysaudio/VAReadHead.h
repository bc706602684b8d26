#pragma once

#include "sysaudio/VARingBuffer.h"

#include <cstdint>
#include <limits>

// Where the play-through's output reads in the ring of captured sound, in capture's
// sample time, one output cycle at a time.
//
// The output's clock and capture's run at the same rate, so the read position keeps a
// fixed offset from the output's sample time. It is set afresh (a "resync") on the first
// cycle, when the output would play what is not captured yet (capture handed a fragment
// over late), and when it has fallen far behind capture (a stall of the output, or what it
// wants is overwritten already). Each time the whole request then ends `slack` frames
// behind the newest captured frame.
//
// A new start behind what was played already never plays it again: a listener would hear
// that stretch twice, the start of a sound as a click before it. Those frames are silent
// instead, a gap as long as capture was late plus the slack that absorbs the next
// late fragment.
//
// A new start taken while capture is late is placed from a frame that is already old: when
// capture's backlog comes in (after a stall of the thread that copies, for one), the read
// position is behind by however late capture was. So is one whose output lost time. Once it
// has stayed more than another slack behind where a new start would put it for a whole
// window (`maxExtraDelay` frames of output), it moves forward to that place, and the delay
// is back where it was; the frames it passes over are not played. Capture's delivery in
// fragments and the output's requests make the distance swing by about the slack, never
// beyond it for a whole window.
//
// A loaded server may hand capture over in bursts far longer than the fragments asked
// for, with nothing between them. The output then plays on through a drought: output
// frames placed while the newest captured frame stood still, counting only as many as
// the output could have played since its previous cycle (by the clock, up to its queue).
// Frames the output asks for faster than that are a refill after it ran dry (its thread
// was held up, and capture's with it), whether in one request or in many back to back:
// capture did not keep it waiting. The slack follows the longest
// recent drought (with a quarter more and one I/O cycle besides), so that a new start holds
// enough to play through the next one; it grows at once when a longer drought ends, and
// shrinks back by an eighth each window in which none as long came. The window, and what
// the output may fall behind before it starts again at once, widen by the drought too,
// since a burst's arrival swings the distance by as much. A drought longer than
// `longestDrought` is a pause of capture, not a burst: no slack could bridge it.
//
// A refill (a request longer than the output's queue, or more than the slack asked for
// faster than it plays) says the output lost time: capture's backlog that comes in after it (within a
// window) is what was captured during the stall, and a lag it leaves beyond the swing of
// delivery is taken out at once, passing over that backlog. Moving forward a window later
// would pass over whatever is played then instead: sound that came after the stall, such
// as the start of a notification.
class VAReadHead
{
public:
    // What one output cycle plays: `frames` frames from capture's `from`, of which the
    // first `silentFrames` stay silent.
    struct Read
    {
        SampleTime from = 0;
        std::uint32_t silentFrames = 0;
        bool resynced = false;
    };

    // `slack`: how far behind the newest captured frame a new start ends while capture
    // comes smoothly; `maxExtraDelay`: how much further behind the output may fall before
    // it starts again at once, and how long it may stay more than another slack behind
    // before it moves forward; `longestDrought`: the longest drought the slack grows for.
    // `outputQueue`: what the server keeps queued for the output.
    VAReadHead(SampleTime slack, SampleTime maxExtraDelay, SampleTime outputQueue, SampleTime longestDrought);

    // Forgets the position and the droughts seen; the next cycle starts afresh.
    void Reset();

    // One cycle of `frames` frames at the output's `outputTime`, with `framesLeftInRequest`
    // (this cycle's included) still to fill in the server's request, when the ring holds
    // capture's [heldStart, heldEnd). Without `haveBounds` only `heldEnd` is known.
    // Capture's sample time starts at 0 with each start. `now`: the monotonic clock in
    // output frames, when the server asked for the request.
    Read Place(SampleTime outputTime, SampleTime now, std::uint32_t frames, std::uint32_t framesLeftInRequest, SampleTime heldStart,
               SampleTime heldEnd, bool haveBounds);

private:
    void RestartWindow();
    // How far behind the newest captured frame a new start ends now.
    SampleTime Slack() const;
    void NoteDelivery(SampleTime now, std::uint32_t frames, SampleTime left, SampleTime heldEnd);
    // The least distance behind the newest captured frame a lasting lag is brought back to.
    SampleTime LeastLag() const;
    SampleTime Window() const { return mMaxExtraDelay + mDrought; }

    SampleTime mSlack;
    SampleTime mMaxExtraDelay;
    SampleTime mOutputQueue;
    SampleTime mLongestDrought;
    // Capture's delivery as the output sees it: the newest captured frame at the last
    // cycle, the output frames placed since it last moved, the drought the slack covers
    // now, and since the drought's window began, the longest one and the frames placed.
    SampleTime mLastHeldEnd = std::numeric_limits<SampleTime>::min();
    SampleTime mSinceDelivery = 0;
    SampleTime mDrought = 0;
    SampleTime mWindowDrought = 0;
    SampleTime mDroughtWindowFrames = 0;
    SampleTime mCycle = 0; // the longest cycle placed
    // The clock at the previous cycle, and the output frames placed in real time that the
    // clock has allowed since and that were not placed yet.
    SampleTime mLastNow = std::numeric_limits<SampleTime>::min();
    SampleTime mPacedAllowance = 0;
    bool mRefilling = false; // inside a request longer than the output's queue
    // Output frames placed beyond the clock's allowance in a row, and those still to place
    // in which capture's backlog after a refill is awaited.
    SampleTime mUnpacedRun = 0;
    SampleTime mAwaitingBacklog = 0;
    bool mPlaced = false;
    SampleTime mOffset = 0; // output time minus read position
    SampleTime mPlayedEnd = std::numeric_limits<SampleTime>::min(); // capture time up to which sound was played
    // Since the window began: the output frames placed, and the least distance of a
    // request's end behind the newest captured frame.
    SampleTime mWindowFrames = 0;
    SampleTime mWindowLeastLag = std::numeric_limits<SampleTime>::max();
};
