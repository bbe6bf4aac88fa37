// The code editors against their budgets: setPlainText of a 10,000-line
// source with the highlighter, as a ratio to the same without it (goal 2x);
// a keystroke at line 5,000 with its re-highlight and store (goal 2 ms); and
// the compile of a generated 200-line instrument in the 64-bit form, alone
// and as the whole command with assembling and linking (goal 20 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "compiler/OrvelCompiler.h"
#include "editors/CodeEditorText.h"
#include "editors/OrvelCompileCommand.h"
#include "editors/widgets/CodeEditor.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"

using namespace morvandelisk;

namespace {

QString LargeSource(int lines) {
  QString text;
  for (int i = 0; i < lines; ++i) {
    switch (i % 5) {
      case 0: text += "procedure P" + QString::number(i) + "(x as float)\n"; break;
      case 1: text += "variable a as integer // comment\n"; break;
      case 2: text += "code\n"; break;
      case 3: text += "  if a < 0x1F then a = arctan2(1.5e-3, 2) end /* c */\n"; break;
      default: text += "end\n"; break;
    }
  }
  return text;
}

void BM_SetPlainTextPlain(benchmark::State& state) {
  const QString text = LargeSource(10000);
  QPlainTextEdit editor;
  for (auto _ : state) editor.setPlainText(text);
}
BENCHMARK(BM_SetPlainTextPlain)->Unit(benchmark::kMillisecond);

// Reports ratio_to_plain: this time over a plain QPlainTextEdit's, both
// measured in turn in this run (goal <= 2).
void BM_SetPlainTextHighlighted(benchmark::State& state) {
  const QString text = LargeSource(10000);
  TCodeEditor editor(TCodeEditor::TKind::Instrument);
  QPlainTextEdit plain;
  double highlighted = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    editor.setPlainText(text);
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    plain.setPlainText(text);
    auto t2 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    highlighted += std::chrono::duration<double>(t1 - t0).count();
    reference += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_to_plain"] = reference > 0 ? highlighted / reference : 0;
}
BENCHMARK(BM_SetPlainTextHighlighted)->Unit(benchmark::kMillisecond);

void BM_KeystrokeAtLine5000(benchmark::State& state) {
  TSongEngine* song = static_cast<TSongEngine*>(std::calloc(1, sizeof(TSongEngine)));
  TCodeData module{};
  TCodeEditor editor(TCodeEditor::TKind::Instrument);
  editor.SetStoreTarget(
      song, [&] { return &module; }, nullptr);
  editor.setPlainText(LargeSource(10000));
  QTextCursor c(editor.document()->findBlockByNumber(5000));
  c.movePosition(QTextCursor::EndOfBlock);
  for (auto _ : state) {
    c.insertText("x");  // the change handler stores the whole text
    state.PauseTiming();
    c.deletePreviousChar();
    state.ResumeTiming();
  }
  state.counters["goal_ms"] = 2;
  std::free(module.SourceText);
  std::free(song);
}
BENCHMARK(BM_KeystrokeAtLine5000)->Unit(benchmark::kMillisecond);

std::string Instrument200() {
  std::string s = "instance Phase as float\r\n";
  int lines = 1;
  for (int f = 0; lines < 195; ++f) {
    s += "function F" + std::to_string(f) + "(x as float) as float\r\nvariable y as float\r\ncode\r\n";
    s += "  y = x * 0.5 + sin(x)\r\n  if y > 1.0 then\r\n    y = 1.0\r\n  end\r\n  result = y\r\nend\r\n";
    lines += 9;
  }
  s += "procedure Reset\r\ncode\r\n  Phase = 0.0\r\nend\r\n";
  return s;
}

void BM_Compile200Lines(benchmark::State& state) {
  const std::string source = Instrument200();
  orvel::TOrvelCompileRequest request{};
  request.Target = orvel::TTargetForm::x86_64;
  for (auto _ : state) {
    std::string error, text;
    if (!orvel::OrvelCompile(source, request, error, text)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Compile200Lines)->Unit(benchmark::kMillisecond)->Repetitions(50)->ReportAggregatesOnly(true);

// The whole instrument compile: compile, assemble to TRI64, install and link
// into a song (goal: median <= 20 ms).
void BM_CompileAssembleLink200Lines(benchmark::State& state) {
  auto song = std::make_unique<TSongEngine>();
  SongInit(song.get(), 44100);
  const std::string source = Instrument200();
  TSongInstrument& instrument = song->Instruments[0];
  instrument.Type = 8;
  instrument.CodeData = CreateCodeModule(-1, source.c_str(), static_cast<std::int32_t>(source.size() + 1));
  const TOrvelCompileServices services = OrvelCompileServices();
  for (auto _ : state) {
    TCompileMemos memos;
    if (!CompileInstrumentCode(song.get(), 1, nullptr, services, memos) || !memos.Errors.empty()) {
      state.SkipWithError(memos.Errors.c_str());
      break;
    }
  }
  state.counters["goal_ms"] = 20;
  SongDone(song.get());
}
BENCHMARK(BM_CompileAssembleLink200Lines)->Unit(benchmark::kMillisecond)->Repetitions(50)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
