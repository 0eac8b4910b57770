// Cost of the editor on the message thread: one full paint of the window and
// one 50 ms refresh tick, with twelve instances in the session and a real
// take on show. Software renderer, one thread.

#include "DemoSession.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{

struct Fixture
{
    Fixture()
    {
        shown = demo::buildShowcase (session);
        demo::fillTo (session, 12);
        if (shown != nullptr)
        {
            editor = std::make_unique<TavloEditor> (*shown->proc);
            editor->timerCallback();
        }
    }

    ~Fixture() { editor.reset(); }

    demo::Session session;
    demo::Track* shown = nullptr;
    std::unique_ptr<TavloEditor> editor;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_EditorFullPaint (benchmark::State& state)
{
    auto& f = fixture();
    if (f.editor == nullptr)
    {
        state.SkipWithError ("the demo takes were not ready");
        return;
    }
    juce::Image image (juce::Image::ARGB, f.editor->getWidth(), f.editor->getHeight(), true,
                       juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        f.editor->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.counters["instances"] = (double) f.session.tracks.size();
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);

// The plate, frames and texts the editor itself paints under its children.
void BM_EditorPanelPaint (benchmark::State& state)
{
    auto& f = fixture();
    if (f.editor == nullptr)
    {
        state.SkipWithError ("the demo takes were not ready");
        return;
    }
    juce::Image image (juce::Image::ARGB, f.editor->getWidth(), f.editor->getHeight(), true,
                       juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        f.editor->paint (g);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_EditorPanelPaint)->Unit (benchmark::kMillisecond);

// The part of the window that changes on every tick whatever happens.
void BM_TakeDisplayPaint (benchmark::State& state)
{
    auto& f = fixture();
    if (f.editor == nullptr)
    {
        state.SkipWithError ("the demo takes were not ready");
        return;
    }
    auto& display = f.editor->takeDisplay;
    juce::Image image (juce::Image::ARGB, display.getWidth(), display.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_TakeDisplayPaint)->Unit (benchmark::kMillisecond);

// What the window repaints after each tick: the take display, the session
// list and the meters, with whatever of the panel lies under them.
void BM_EditorTickRepaint (benchmark::State& state)
{
    auto& f = fixture();
    if (f.editor == nullptr)
    {
        state.SkipWithError ("the demo takes were not ready");
        return;
    }
    auto& e = *f.editor;
    juce::RectangleList<int> dirty;
    for (auto* c : std::initializer_list<juce::Component*> { &e.takeDisplay, &e.sessionList, &e.inputMeter, &e.outputMeter })
        dirty.add (c->getBounds());

    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (dirty);
        e.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_EditorTickRepaint)->Unit (benchmark::kMillisecond);

void BM_EditorRefreshTick (benchmark::State& state)
{
    auto& f = fixture();
    if (f.editor == nullptr)
    {
        state.SkipWithError ("the demo takes were not ready");
        return;
    }
    for (auto _ : state)
        f.editor->timerCallback();
    state.counters["rows"] = (double) f.editor->sessionList.rows.size();
}
BENCHMARK (BM_EditorRefreshTick)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    demo::PrivateHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
