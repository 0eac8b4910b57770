// Editor test entry point: a private HOME (take files go under the user's
// Music folder, which must never be a real one) and JUCE's message thread.

#include "DemoSession.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    demo::PrivateHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
