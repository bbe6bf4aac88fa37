// The first window of the tracker: an OpenGL view that clears itself to a
// known colour. It proves the Qt and OpenGL stack on any machine (Mesa's
// software renderer included) until the main window takes its place.
#pragma once

#include <QColor>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

namespace morvandelisk {

class TGLProbeView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  explicit TGLProbeView(QColor clearColour, QWidget* parent = nullptr);
  QColor ClearColour() const { return clearColour_; }
  bool Initialized() const { return initialized_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  QColor clearColour_;
  bool initialized_ = false;
};

}  // namespace morvandelisk
