// Cost of the editor on the message thread: one full paint of the window and
// one 50 ms refresh tick, with twelve instances in the session and a real
// take on show. Software renderer, one thread.

#include "DemoSession.h"
#include "editor/PluginEditor.h"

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

// The editor of the demo session, or null (and the benchmark skipped) when
// the demo takes did not get ready.
TavloEditor* editorOrSkip (benchmark::State& state)
{
    auto* editor = fixture().editor.get();
    if (editor == nullptr)
        state.SkipWithError ("the demo takes were not ready");
    return editor;
}

// Paints into a software image of the given size on every iteration.
template <typename Paint>
void paintLoop (benchmark::State& state, int width, int height, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        paint (g);
        benchmark::ClobberMemory();
    }
}

void BM_EditorFullPaint (benchmark::State& state)
{
    auto* e = editorOrSkip (state);
    if (e == nullptr)
        return;
    paintLoop (state, e->getWidth(), e->getHeight(), [e] (juce::Graphics& g) { e->paintEntireComponent (g, true); });
    state.counters["instances"] = (double) fixture().session.tracks.size();
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);

// The plate, frames and texts the editor itself paints under its children.
void BM_EditorPanelPaint (benchmark::State& state)
{
    auto* e = editorOrSkip (state);
    if (e == nullptr)
        return;
    paintLoop (state, e->getWidth(), e->getHeight(), [e] (juce::Graphics& g) { e->paint (g); });
}
BENCHMARK (BM_EditorPanelPaint)->Unit (benchmark::kMillisecond);

// The part of the window that changes on every tick whatever happens.
void BM_TakeDisplayPaint (benchmark::State& state)
{
    auto* e = editorOrSkip (state);
    if (e == nullptr)
        return;
    auto& display = e->takeDisplay;
    paintLoop (state, display.getWidth(), display.getHeight(),
               [&display] (juce::Graphics& g) { display.paintEntireComponent (g, true); });
}
BENCHMARK (BM_TakeDisplayPaint)->Unit (benchmark::kMillisecond);

// What the window repaints after each tick: the take display, the session
// list and the meters, with whatever of the panel lies under them.
void BM_EditorTickRepaint (benchmark::State& state)
{
    auto* e = editorOrSkip (state);
    if (e == nullptr)
        return;
    juce::RectangleList<int> dirty;
    for (auto* c : std::initializer_list<juce::Component*> { &e->takeDisplay, &e->sessionList, &e->inputMeter, &e->outputMeter })
        dirty.add (c->getBounds());
    paintLoop (state, e->getWidth(), e->getHeight(), [e, &dirty] (juce::Graphics& g) {
        g.reduceClipRegion (dirty);
        e->paintEntireComponent (g, true);
    });
}
BENCHMARK (BM_EditorTickRepaint)->Unit (benchmark::kMillisecond);

void BM_EditorRefreshTick (benchmark::State& state)
{
    auto* e = editorOrSkip (state);
    if (e == nullptr)
        return;
    for (auto _ : state)
        e->timerCallback();
    state.counters["rows"] = (double) e->sessionList.rows.size();
}
BENCHMARK (BM_EditorRefreshTick)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
