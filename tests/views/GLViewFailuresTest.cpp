// Views that cannot draw stay blank and harm nothing; hostile data and sizes
// give no GL error.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cmath>
#include <limits>

#include "GLViewTestSupport.h"
#include "views/OpenGLShader.h"

using namespace glviewtest;
using morvandelisk::TOpenGLContext;

namespace {

bool AllBlack(const QImage& image) {
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      if (image.pixelColor(x, y) != QColor(0, 0, 0)) return false;
  return true;
}

struct TBrokenCase {
  const char* Name;
  const char* Fragment;
  const char* Expected;
};

class BrokenShader : public ::testing::TestWithParam<TBrokenCase> {
 protected:
  void TearDown() override { morvandelisk::ClearShaderTextOverrides(); }
};

TEST_P(BrokenShader, ViewBecomesUnusableBlankAndOthersStillDraw) {
  SKIP_WITHOUT_DISPLAY();
  const TBrokenCase param = GetParam();
  morvandelisk::OverrideShaderTexts(2, param.Fragment, "");
  TBareView broken(2, 2048, 2, 160, 80);
  const QImage image = broken.Grab();
  SaveScreenshot(image, std::string("broken_shader_") + param.Name);
  EXPECT_EQ(broken.View.VisualizerState, -1);
  EXPECT_EQ(broken.View.Renderer, nullptr);
  EXPECT_EQ(broken.View.Failure.rfind(param.Expected, 0), 0u) << broken.View.Failure;
  EXPECT_GT(broken.View.Failure.size(), std::string(param.Expected).size()) << "the log follows";
  EXPECT_TRUE(AllBlack(image));
  // Every GL name the failed program made is gone again.
  broken.Widget->MakeOwnContextCurrent();
  QOpenGLFunctions* f = QOpenGLContext::currentContext()->functions();
  for (GLuint name = 1; name < 16; ++name) {
    EXPECT_FALSE(f->glIsShader(name)) << name;
    EXPECT_FALSE(f->glIsProgram(name)) << name;
  }
  // Never tried again, still blank.
  EXPECT_TRUE(AllBlack(broken.Grab()));
  EXPECT_EQ(broken.View.VisualizerState, -1);

  // Another view (of the same kind, built after the override is gone) draws.
  morvandelisk::ClearShaderTextOverrides();
  TBareView other(2, 2048, 2, 160, 80);
  const QImage drawn = other.Grab();
  EXPECT_EQ(other.View.VisualizerState, 1);
  EXPECT_FALSE(AllBlack(drawn));
}

INSTANTIATE_TEST_SUITE_P(Failures, BrokenShader,
                         ::testing::Values(TBrokenCase{"compile", "#version 130\nvoid main() { this is not glsl }\n",
                                                       "Unable to compile fragment shader program: "},
                                           TBrokenCase{"link",
                                                       "#version 130\nvoid notMain() { gl_FragColor = vec4(1.0); }\n",
                                                       "Unable to link shader: "}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GLCheck, CoreProfileMakesTheViewUnusable) {
  SKIP_WITHOUT_DISPLAY();
  morvandelisk::TGLViewWidget::PretendCoreProfileForTests(true);
  TBareView v(6, 1, 3, 100, 20);
  v.SetFloats({1.0f, 1.0f, 1.0f});
  const QImage image = v.Grab();
  morvandelisk::TGLViewWidget::PretendCoreProfileForTests(false);
  EXPECT_EQ(v.View.VisualizerState, -1);
  EXPECT_NE(v.View.Failure.find("core profile"), std::string::npos) << v.View.Failure;
}

TEST(GLCheck, TableIsCompleteOnTheTestContext) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(2, 2048, 2, 16, 16);
  v.Grab();
  EXPECT_EQ(v.Widget->GLProblem(), "");
  // An entry missing from the table fails the check by its name.
  morvandelisk::TGLEntryPoints table = v.Widget->EntryPoints();
  table.MapBuffer = nullptr;
  morvandelisk::TGLContextFacts facts{true, false, 3, 0};
  EXPECT_EQ(morvandelisk::CheckGLUsable(table, facts), "missing OpenGL entry point glMapBuffer");
  facts.MajorVersion = 2;
  EXPECT_EQ(morvandelisk::CheckGLUsable(v.Widget->EntryPoints(), facts), "OpenGL version below 3.0");
}

// Song and code output reach the views unchecked: NaN, infinities, denormals
// and huge values draw like ordinary ones, with no GL error.
TEST(HostileData, NonFiniteValuesDrawLikeTheirNeighbours) {
  SKIP_WITHOUT_DISPLAY();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float hostile[] = {nan, inf, -inf, 1e-40f, 1e30f, -1e30f};
  struct TKind {
    int Kind, Width, Height, ViewWidth, ViewHeight;
  } kinds[] = {{1, 2048, 32, 320, 160}, {2, 2048, 2, 320, 160},   {3, 1024, 2, 320, 160},
               {4, 2048, 4, 320, 160},  {5, 256, 2048, 320, 160}, {6, 1, 3, 200, 24}};
  for (const TKind& k : kinds) {
    TBareView clean(k.Kind, k.Width, k.Height, k.ViewWidth, k.ViewHeight);
    std::vector<float> values(std::size_t(k.Width) * k.Height, 0.25f);
    clean.SetFloats(values);
    const QImage reference = clean.Grab();
    for (std::size_t i = 0; i < values.size(); i += 97) values[i] = hostile[(i / 97) % 6];
    if (k.Kind == 6) values = {nan, inf, 1.0f};
    TBareView dirty(k.Kind, k.Width, k.Height, k.ViewWidth, k.ViewHeight);
    dirty.SetFloats(values);
    const QImage image = dirty.Grab();
    SaveScreenshot(image, "hostile_kind" + std::to_string(k.Kind));
    dirty.Widget->MakeOwnContextCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext()->functions()->glGetError(), GLenum(GL_NO_ERROR)) << k.Kind;
    EXPECT_EQ(dirty.View.VisualizerState, 1);
    // Most of the picture is that of the clean data (the planted values only
    // reach their own neighbourhood).
    long same = 0, total = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x, ++total) {
        const QColor a = image.pixelColor(x, y), b = reference.pixelColor(x, y);
        same += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
      }
    if (k.Kind != 6) {
      EXPECT_GT(double(same) / double(total), 0.5) << "kind " << k.Kind;
    }
  }
}

TEST(HostileSizes, ZeroSizeAndAResizeEveryFrameGiveNoGLError) {
  SKIP_WITHOUT_DISPLAY();
  for (int kind = 1; kind <= 7; ++kind) {
    const int bw = kind == 7 ? 4 : 64, bh = kind == 7 ? 8 : 8;
    TBareView v(kind, bw, bh, 0, 0);
    v.Prepare = [](TOpenGLContext& r) { r.CellWidth = 7, r.CellHeight = 13; };
    for (int frame = 0; frame < 12; ++frame) {
      const int w = (frame * 37) % 90, h = (frame * 53) % 70;
      v.Widget->resize(w, h);
      v.Grab();
      if (v.View.Renderer) {
        EXPECT_EQ(v.View.Renderer->ViewWidth, std::max(w, 1)) << kind << " frame " << frame;
        EXPECT_EQ(v.View.Renderer->ViewHeight, std::max(h, 1)) << kind << " frame " << frame;
      }
    }
    v.Widget->MakeOwnContextCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext()->functions()->glGetError(), GLenum(GL_NO_ERROR)) << kind;
    EXPECT_EQ(v.View.VisualizerState, 1) << kind << ": " << v.View.Failure;
    EXPECT_GE(v.View.Renderer->ViewWidth, 1);
    EXPECT_GE(v.View.Renderer->ViewHeight, 1);
  }
}

// Freeing a renderer while another view's context is current frees only its
// CPU side when its own context cannot be made current, and never touches
// the other view's objects.
TEST(Lifetime, FreeingARendererLeavesOtherViewsObjectsAlone) {
  SKIP_WITHOUT_DISPLAY();
  TBareView a(5, 8, 8, 64, 64);
  TBareView b(5, 8, 8, 64, 64);
  a.SetFloats(std::vector<float>(64, 1.0f));
  b.SetFloats(std::vector<float>(64, 0.5f));
  a.Grab();
  const QImage before = b.Grab();
  // a's renderer without a way to its own context: only its CPU side goes.
  a.View.Renderer->MakeOwnContextCurrent = nullptr;
  b.Widget->MakeOwnContextCurrent();
  a.View.Renderer.reset();
  EXPECT_EQ(b.Grab(), before);
  // With the hook, a renderer deletes in its own context, not in b's.
  TBareView c(5, 8, 8, 64, 64);
  c.SetFloats(std::vector<float>(64, 0.75f));
  c.Grab();
  b.Widget->MakeOwnContextCurrent();
  c.View.Renderer.reset();
  EXPECT_EQ(b.Grab(), before);
}

}  // namespace

namespace {

// A view moved to another window keeps drawing there: it draws with the
// one context of every view, not with one of its window's, so nothing is
// lost or made again.
TEST(Lifetime, MovedToAnotherWindowItKeepsDrawing) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(5, 8, 8, 64, 64);
  v.SetFloats(std::vector<float>(64, 1.0f));
  QWidget first, second;
  v.Widget->setParent(&first);
  first.resize(64, 64);
  first.show();
  v.Widget->show();
  v.Grab();
  ASSERT_EQ(v.View.VisualizerState, 1);
  int lost = 0;
  auto previous = v.Widget->OnContextLost;
  v.Widget->OnContextLost = [&] {
    ++lost;
    previous();
  };
  const std::int64_t objects = morvandelisk::LiveGLObjects();
  v.Widget->setParent(&second);
  second.resize(64, 64);
  second.show();
  v.Widget->show();
  const QImage after = v.Grab();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(morvandelisk::LiveGLObjects(), objects);
  EXPECT_EQ(v.View.VisualizerState, 1);
  EXPECT_TRUE(Near(after.pixelColor(10, 10), {1, 1, 1}, 2, "in the other window"));
  v.Widget->MakeOwnContextCurrent();
  EXPECT_EQ(QOpenGLContext::currentContext()->functions()->glGetError(), GLenum(GL_NO_ERROR));
  v.Widget->setParent(nullptr);
}

}  // namespace

namespace {

// A renderer that outlives its view frees only its CPU side.
TEST(Lifetime, RendererOutlivingItsViewIsHarmless) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(3, 1024, 2, 64, 32);
  v.Grab();
  ASSERT_EQ(v.View.VisualizerState, 1);
  std::unique_ptr<TOpenGLContext> orphan = std::move(v.View.Renderer);
  v.Widget.reset();
  orphan.reset();
  SUCCEED();
}

}  // namespace
