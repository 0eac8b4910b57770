// The app's test entry point: JUCE's message thread is this thread. The
// tests' folders go once every test has passed (kept to look at otherwise).

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (result == 0)
    {
        namespace fs = std::filesystem;
        const auto mine = "-" + std::to_string (::getpid());
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator (fs::temp_directory_path(), ignored))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind ("tavlo-studio-test-", 0) == 0 && name.size() > mine.size()
                && name.compare (name.size() - mine.size(), mine.size(), mine) == 0)
                fs::remove_all (entry.path(), ignored);
        }
    }
    return result;
}
