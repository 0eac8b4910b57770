#pragma once

// What the last alignment of an instance found to follow. Written by the
// worker when it publishes, read by the editor, which chooses the wording.
enum class GuideState : int
{
    none,            // never aligned yet
    isGuide,         // a Lead: what the others follow
    following,       // aligned to the track the guide label names
    waitingForLead,  // ALIGN is on, but there is nothing usable to follow yet
    alignOff         // ALIGN is off: the take plays as recorded
};
