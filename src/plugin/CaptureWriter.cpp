/*
 * Drains the registered captures from one background thread, about every 20 ms or sooner when
 * notified. The thread holds listLock for a whole pass, and add, remove and isWriting take the
 * same lock, so they wait for a pass to end.
 */
#include "plugin/CaptureWriter.h"

#include "plugin/CaptureBuffer.h"

#include <algorithm>

namespace tavlo
{
namespace
{
// A ring holds seconds, so this leaves a slow disk plenty of slack.
constexpr int kDrainMs = 20;
} // namespace

CaptureWriter::CaptureWriter() : juce::Thread ("ORVIK Tavlo capture writer")
{
}

CaptureWriter::~CaptureWriter()
{
    stopThread (-1);  // never by force: see ~TavloSession
}

void CaptureWriter::add (CaptureBuffer* capture)
{
    const std::lock_guard<std::mutex> ll (listLock);
    captures.push_back (capture);
}

void CaptureWriter::remove (CaptureBuffer* capture)
{
    const std::lock_guard<std::mutex> ll (listLock);
    // Once this returns, the thread can no longer reach the capture, so its owner may destroy it.
    captures.erase (std::remove (captures.begin(), captures.end(), capture), captures.end());
}

bool CaptureWriter::isWriting (const juce::File& file)
{
    const std::lock_guard<std::mutex> ll (listLock);
    for (auto* c : captures)
        if (c->isWriting (file))
            return true;
    return false;
}

void CaptureWriter::run()
{
    while (! threadShouldExit())
    {
        wait (kDrainMs);
        if (held.load())
            continue;
        const std::lock_guard<std::mutex> ll (listLock);
        for (auto* c : captures)
            c->drain();
    }
}

} // namespace tavlo
