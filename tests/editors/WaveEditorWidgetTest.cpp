// The wave editor control offscreen: QTest mouse and the zoom calls, probe
// pixels of every layer, and one PNG of each view for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "editors/widgets/WaveEditor.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

QColor Bgr(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int(bgr >> 16)); }

class WaveEditorWidget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "wave_editor_widget";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    editor = new TWaveEditor;
    editor->setFixedSize(640, 200);
    bar = new QScrollBar(Qt::Horizontal);
    label = new QLabel;
    layout->addWidget(editor);
    layout->addWidget(bar);
    layout->addWidget(label);
    editor->ScrollBar = bar;
    editor->PositionLabel = label;
    QObject::connect(bar, &QScrollBar::valueChanged, editor, &TWaveEditor::ScrollBarScroll);
    auto& c = editor->Core();
    c.Layers.DrawSpectrum = c.Layers.DrawPitch = false;
    c.Marks.MarkerPosition = -1;
    c.Play.InstrumentNumber = -1;
    // 64,000 stereo frames: a decaying 220 Hz tone on the left, a chord on the right.
    stereo.resize(64000 * 2);
    for (int i = 0; i < 64000; ++i) {
      const double t = i / 44100.0, env = std::exp(-t * 2.5);
      stereo[2 * i] = float(0.9 * env * std::sin(2 * M_PI * 220 * t));
      stereo[2 * i + 1] =
          float(0.3 * (std::sin(2 * M_PI * 330 * t) + std::sin(2 * M_PI * 440 * t + 1)) * (1 - env * 0.5));
    }
    SetStereo(2);
    window.show();
    QApplication::processEvents();
  }
  void SetStereo(std::uint8_t channels) {
    auto& c = editor->Core();
    c.Sample.Data = stereo.data();
    c.Sample.Bits = 32;
    c.Sample.Float = true;
    c.Sample.Channels = channels;
    c.Sample.Length = 64000;
    c.View.Dirty = true;
    editor->ResetZoom();
  }
  QImage Shot(const char* name) {
    editor->repaint();
    const QImage image = editor->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
    QDir().mkpath(QString::fromStdString(dir.string()));
    image.save(QString::fromStdString((dir / (std::string("wave_editor_") + name + ".png")).string()));
    return image;
  }
  int CountInColumn(const QImage& image, int x, std::uint32_t bgr) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) n += image.pixelColor(x, y) == Bgr(bgr);
    return n;
  }

  QWidget window;
  TWaveEditor* editor = nullptr;
  QScrollBar* bar = nullptr;
  QLabel* label = nullptr;
  std::vector<float> stereo;
};

TEST_F(WaveEditorWidget, TracesAndLines) {
  auto& c = editor->Core();
  c.Marks.LoopVisible = true;
  c.Marks.LoopStart = 10000, c.Marks.LoopEnd = 60000;
  c.Marks.SustainLoopVisible = true;
  c.Marks.SustainLoopStart = 20000, c.Marks.SustainLoopEnd = 30000;
  c.Marks.MarkerPosition = 45000;
  TPlaybackChannelPosition positions[kSongChannels] = {};
  positions[2] = {7, 50000};
  positions[5] = {0, 55000};
  c.Play.ChannelPlayPositions = positions;
  c.Play.InstrumentNumber = 7;
  const QImage two = Shot("two_traces");
  ASSERT_EQ(two.width(), 640);
  const float zoom = 64000.0f / 640.0f;
  EXPECT_EQ(two.pixelColor(5, 100), Bgr(0x404000));                  // separator
  EXPECT_GT(CountInColumn(two, 5, 0xF0F000), 40);                    // the left tone's peaks, cyan
  EXPECT_EQ(two.pixelColor(int(10000 / zoom), 0), Bgr(0xFFFF00));    // loop line
  EXPECT_EQ(two.pixelColor(int(20000 / zoom), 0), Bgr(0xAAAA00));    // sustain line
  EXPECT_EQ(two.pixelColor(int(45000 / zoom), 199), Bgr(0x00FFFF));  // marker
  EXPECT_EQ(two.pixelColor(int(50000 / zoom), 199), Bgr(0x00FFFF));  // play position of instrument 7
  EXPECT_EQ(CountInColumn(two, int(55000 / zoom), 0x00FFFF), 0);     // a silent channel draws none

  SetStereo(3);
  const QImage one = Shot("one_trace");
  EXPECT_EQ(CountInColumn(one, 300, 0x404000), 0);
  EXPECT_GT(CountInColumn(one, 5, 0xF0F000), 80);

  std::vector<float> mono(stereo.begin(), stereo.begin() + 64000);
  c.Sample.Data = mono.data();
  c.Sample.Channels = 1;
  c.View.Dirty = true;
  editor->ResetZoom();
  Shot("mono");
}

TEST_F(WaveEditorWidget, MouseSelectionAndZoom) {
  auto& c = editor->Core();
  editor->repaint();
  // Press and release at the same x: a point selection and the cursor line.
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(100, 50));
  EXPECT_TRUE(c.Selection.Active);
  EXPECT_TRUE(c.Selection.IsPoint);
  EXPECT_EQ(label->text().toStdString(), std::to_string(c.Selection.Start));
  QImage image = Shot("cursor");
  EXPECT_EQ(image.pixelColor(int(c.PixelOfFrame(c.Selection.Start)), 3), Bgr(0x888800));

  // Drag right to left: a range with start < end, filled and inverted.
  QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(400, 50));
  QTest::mouseMove(editor, QPoint(300, 50));
  QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(200, 50));
  EXPECT_FALSE(c.Selection.IsPoint);
  EXPECT_LT(c.Selection.Start, c.Selection.End);
  EXPECT_EQ(label->text().toStdString(), std::to_string(c.Selection.Start));
  image = Shot("selection");
  EXPECT_EQ(image.pixelColor(300, 1), Bgr(0xFFFF00));  // fill
  EXPECT_GT(CountInColumn(image, 300, 0x101000), 0);   // inverted wave
  EXPECT_EQ(CountInColumn(image, 300, 0xF0F000), 0);
  EXPECT_EQ(CountInColumn(image, 150, 0xFFFF00), 0);  // outside untouched
  EXPECT_GT(CountInColumn(image, 150, 0xF0F000), 0);

  // Zoom to the selection: the view starts at its start, the scroll bar follows.
  const std::int32_t start = c.Selection.Start, end = c.Selection.End;
  editor->ZoomIn();
  image = Shot("zoomed");
  EXPECT_EQ(c.View.Start, start);
  EXPECT_EQ(bar->value(), start);
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_NEAR(c.View.Zoom, float(end - start) / 640.0f, 1e-3);
  // Scrolling by the bar moves the view at the next paint.
  bar->setValue(start + 1000);
  editor->repaint();
  EXPECT_EQ(c.View.Start, start + 1000);
  // Zoom out step by step back to the whole sample.
  c.Selection.Active = false;
  for (int i = 0; i < 20; ++i) editor->ZoomOut();
  editor->repaint();
  EXPECT_EQ(c.View.Start, 0);
  EXPECT_EQ(c.View.Zoom, c.View.MaxZoom);
  EXPECT_FALSE(bar->isEnabled());

  // Deep zoom: single frames joined by lines.
  for (int i = 0; i < 12; ++i) editor->ZoomIn();
  EXPECT_LT(c.View.Zoom, 1.0f);
  Shot("zoomed_in");

  // Right click clears the selection and the label.
  QTest::mouseClick(editor, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_FALSE(c.Selection.Active);
  EXPECT_TRUE(label->text().isEmpty());
}

TEST_F(WaveEditorWidget, SpectrogramWithEnvelopes) {
  auto& c = editor->Core();
  TSample sample;
  ClearSample(sample);
  sample.Length = 64000;
  sample.Data = static_cast<float*>(std::malloc(64000 * sizeof(float)));
  for (int i = 0; i < 64000; ++i) {
    const double t = i / 44100.0;
    sample.Data[i] =
        float(0.01 * std::sin(2 * M_PI * (300 * t + 3000 * t * t)) + 0.002 * std::sin(2 * M_PI * 563.0 * i / 4096.0));
  }
  c.Sample.Data = sample.Data;
  c.Sample.Channels = 1;
  c.Sample.Length = sample.Length;
  c.Layers.SpectrogramSample = &sample;
  c.Layers.DrawSpectrum = c.Layers.DrawPitch = true;
  c.Layers.Envelopes = {{{0, 30000, 0.2f, 0.6f, 1.0f, 0.001f}, {30000, 64000, 0.6f, 0.9f, 0.001f, 0.00001f}}};
  editor->CalculateSpectrogram();
  c.View.Dirty = true;
  editor->ResetZoom();
  const QImage image = Shot("spectrogram");
  // The ramp behind the wave: row 145 shows bin 2047 - 145 * 2048 / 200 = 563,
  // the steady tone's (about +7 dB: the top of the ramp); far above, black.
  std::uint32_t ramp[256];
  BuildColorRamp(ramp);
  EXPECT_EQ(image.pixelColor(600, 145).rgb() & 0xFFFFFFu, ramp[255]);
  EXPECT_EQ(image.pixelColor(600, 2), QColor(0, 0, 0));
  // The envelope's first segment, (0, 160) to (300, 80), in the ramp colour of
  // its end amplitude (-30 dB: entry 64).
  bool onSegment = false;
  for (int y = 118; y <= 122; ++y) onSegment |= (image.pixelColor(150, y).rgb() & 0xFFFFFFu) == ramp[64];
  EXPECT_TRUE(onSegment);
  c.Layers.SpectrogramSample = nullptr;
}

}  // namespace
}  // namespace morvandelisk
