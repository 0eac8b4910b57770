// Test entry point: JUCE's message thread for the tests. Take files go to
// each offline host's own folder.

#include "OfflineHost.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
