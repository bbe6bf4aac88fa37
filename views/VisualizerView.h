// The common part of painting a view: the state of its first paint (0 not
// yet tried, 1 ready, -1 unusable) and its renderer. The widget shell makes
// the context current and hands over the entry points and the result of its
// first-paint check; nothing here needs a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "views/GLEntryPoints.h"
#include "views/OpenGLContext.h"

namespace morvandelisk {

class TVisualizerView {
 public:
  TVisualizerView(std::int32_t kind, std::int32_t bufferWidth, std::int32_t bufferHeight)
      : Kind(kind), BufferWidth(bufferWidth), BufferHeight(bufferHeight) {}

  // One paint with the view's context current. glProblem is the first-paint
  // check's answer (empty: usable). A renderer that cannot be created, or
  // whose first Render fails (its program does not compile or link), makes
  // the view unusable for good: state -1, the view cleared, the reason once
  // on stderr; it never escapes the paint. prepare runs just before Render.
  // Returns whether the frame was drawn.
  bool Paint(const TGLEntryPoints& gl, const std::string& glProblem, std::int32_t viewWidth, std::int32_t viewHeight,
             const void* data, const std::function<void(TOpenGLContext&)>& prepare = {});
  // The resize handler: only a ready view passes its size on.
  void Resize(std::int32_t viewWidth, std::int32_t viewHeight);
  // A new data size (the text view's grid follows its window): kept here
  // and handed to a ready renderer.
  void SetBufferSize(std::int32_t width, std::int32_t height);
  // Frees the renderer; GL objects go only through its own-context hook.
  void Free();

  std::int32_t Kind;
  std::int32_t BufferWidth, BufferHeight;
  std::int32_t VisualizerState = 0;
  std::unique_ptr<TOpenGLContext> Renderer;
  // Given to the renderer at creation (see TOpenGLContext).
  std::function<bool()> MakeOwnContextCurrent;
  // The last reason the view became unusable, for tests and the log.
  std::string Failure;

 private:
  void MarkUnusable(const TGLEntryPoints& gl, const std::string& reason, bool contextCurrent);
};

}  // namespace morvandelisk
