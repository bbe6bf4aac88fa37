// A key through the main window to the pattern editor: the window's key
// preview and translation, the note written under the engine lock and the
// repaint asked for. The budget is 1 ms; the median and the 99th percentile
// are reported in microseconds, with the song stopped and while it plays
// through the ALSA null sink (paced like a device). Offscreen, so without
// OpenGL the editor renders its text at every repaint: more work than the
// real view, whose repaint only schedules a paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/FormMain.h"
#include "editors/widgets/PatternEditor.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"

namespace {

using namespace morvandelisk;

QApplication& App() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_editors_window";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    EngineUnitStartup();
    InitSincTable();
    TOutputAudioChoices choices;
    choices.WaveOutDevice = kWaveOutNullDevice;
    choices.PortAudioLibrary.clear();
    choices.SDL2Library.clear();
    SetOutputAudioChoices(choices);
    return a;
  }();
  return *app;
}

void BM_WindowKeyToCell(benchmark::State& state) {
  App();
  const auto settings = std::filesystem::temp_directory_path() / "bench_editors_window.ini";
  TFormMainOptions options;
  options.SettingsFileName = settings.string();
  auto window = std::make_unique<TFormMain>(options);
  TFormMain& w = *window;
  w.resize(1920, 1080);
  w.show();
  QApplication::processEvents();
  w.KeyboardRadioGroupButtons->button(0)->click();
  if (state.range(0)) {
    w.CheckBoxFollowSong->setChecked(false);
    w.Play1Click();
  }
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
  std::vector<double> samples;
  samples.reserve(1 << 16);
  int keys = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(w.PatternEditor, &press);
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    // The paints and refreshes a user's event loop would run between keys.
    if (++keys % 16 == 0) QApplication::processEvents();
  }
  if (w.Song()->Patterns[w.PatternEditor->Pattern.Index][0][0].Note != 36) state.SkipWithError("no note written");
  w.Stop1Click();
  w.Song()->Modified = kFalse;
  window.reset();
  std::filesystem::remove(settings);
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["budget_ratio"] = samples[samples.size() / 2] / 1000.0;
  }
}
BENCHMARK(BM_WindowKeyToCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
