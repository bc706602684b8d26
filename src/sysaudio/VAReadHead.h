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

    // `slack`: how far behind the newest captured frame a new start ends; `maxExtraDelay`:
    // how much further behind the output may fall before it starts again at once, and how
    // long it may stay more than another slack behind before it moves forward.
    VAReadHead(SampleTime slack, SampleTime maxExtraDelay);

    // Forgets the position; the next cycle starts afresh.
    void Reset();

    // One cycle of `frames` frames at the output's `outputTime`, with `framesLeftInRequest`
    // (this cycle's included) still to fill in the server's request, when the ring holds
    // capture's [heldStart, heldEnd). Without `haveBounds` only `heldEnd` is known.
    // Capture's sample time starts at 0 with each start.
    Read Place(SampleTime outputTime, std::uint32_t frames, std::uint32_t framesLeftInRequest, SampleTime heldStart, SampleTime heldEnd,
               bool haveBounds);

private:
    void RestartWindow();

    SampleTime mSlack;
    SampleTime mMaxExtraDelay;
    bool mPlaced = false;
    SampleTime mOffset = 0; // output time minus read position
    SampleTime mPlayedEnd = std::numeric_limits<SampleTime>::min(); // capture time up to which sound was played
    // Since the window began: the output frames placed, and the least distance of a
    // request's end behind the newest captured frame.
    SampleTime mWindowFrames = 0;
    SampleTime mWindowLeastLag = std::numeric_limits<SampleTime>::max();
};
