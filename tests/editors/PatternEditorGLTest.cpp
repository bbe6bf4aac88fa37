// The pattern editor's GL view on a real display (Xvfb, Mesa): the first
// paint makes the renderer and hands it the text buffer; a renderer that
// cannot be made leaves the view blank for good.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <stdexcept>

#include "editors/widgets/PatternEditor.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

struct RecordingRenderer final : ITextViewRenderer {
  struct Calls {
    int renders = 0, bufferWidth = 0, bufferHeight = 0, charWidth = 0, charHeight = 0, width = 0, height = 0;
    const void* data = nullptr;
  };
  explicit RecordingRenderer(Calls& calls) : calls_(calls) {}
  void SetSize(std::int32_t w, std::int32_t h) override { calls_.width = w, calls_.height = h; }
  void SetBufferSize(std::int32_t w, std::int32_t h) override { calls_.bufferWidth = w, calls_.bufferHeight = h; }
  void SetCharSize(std::int32_t w, std::int32_t h) override { calls_.charWidth = w, calls_.charHeight = h; }
  void Render(const void* data, std::int32_t, std::int32_t) override {
    ++calls_.renders;
    calls_.data = data;
  }
  Calls& calls_;
};

class NoKeys final : public IPatternEditorWindow {
 public:
  bool TranslateKey(const QKeyEvent&, std::uint16_t&, TShiftState&) override { return false; }
};

class EditorGL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "pattern_editor_gl";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

TEST_F(EditorGL, FirstPaintMakesTheRenderer) {
  SongPtr song = MakeSong();
  song->Modified = kFalse;
  NoKeys window;
  RecordingRenderer::Calls calls;
  TPatternEditor editor;
  editor.Song = song.get();
  editor.MainForm = &window;
  editor.RendererFactory = [&calls] { return std::make_unique<RecordingRenderer>(calls); };
  editor.resize(640, 340);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  ASSERT_NE(editor.GLView, nullptr);
  editor.GLView->grabFramebuffer();  // renders once
  EXPECT_EQ(editor.GLState, 1);
  EXPECT_GE(calls.renders, 1);
  EXPECT_EQ(calls.bufferWidth, editor.TextColumns);
  EXPECT_EQ(calls.bufferHeight, 4 * editor.TextRows);
  EXPECT_EQ(calls.charWidth, 8);
  EXPECT_EQ(calls.charHeight, 17);
  EXPECT_EQ(calls.data, editor.TextBuffer.data());
  EXPECT_EQ(editor.TextColumns, 80);
  EXPECT_EQ(editor.TextRows, 20);
  EXPECT_EQ(song->Modified, kFalse);
}

TEST_F(EditorGL, RendererFailureLeavesTheViewBlank) {
  SongPtr song = MakeSong();
  NoKeys window;
  TPatternEditor editor;
  editor.Song = song.get();
  editor.MainForm = &window;
  int attempts = 0;
  editor.RendererFactory = [&attempts]() -> std::unique_ptr<ITextViewRenderer> {
    ++attempts;
    throw std::runtime_error("no shaders");
  };
  editor.resize(320, 200);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.GLView->grabFramebuffer();
  editor.GLView->grabFramebuffer();
  EXPECT_EQ(editor.GLState, -1);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace morvandelisk
