// Editor test entry point: JUCE's message thread. Take files go to each demo
// session's own folder.

#include "DemoSession.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
