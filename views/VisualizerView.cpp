/*
 * Drives one view's renderer through its life: the first Paint creates it or marks the view
 * unusable, and later paints hand it the entry points, size and data. Any exception from creation
 * or rendering goes through MarkUnusable, which drops the renderer, logs the reason and clears the
 * view, and the view then stays at state -1.
 */
#include "views/VisualizerView.h"

#include <cstdio>
#include <exception>

namespace morvandelisk {

void TVisualizerView::MarkUnusable(const TGLEntryPoints& gl, const std::string& reason, bool contextCurrent) {
  VisualizerState = -1;
  Failure = reason;
  if (Renderer) {
    // The paint has this view's context current: its objects can go now.
    if (contextCurrent) Renderer->Release();
    Renderer->MakeOwnContextCurrent = nullptr;
    Renderer.reset();
  }
  std::fprintf(stderr, "OpenGL view of kind %d is unusable: %s\n", static_cast<int>(Kind), reason.c_str());
  // Clears only with the context current and the needed entry points loaded, so a failed view
  // shows black.
  if (contextCurrent && gl.ClearColor != nullptr && gl.Clear != nullptr && gl.UseProgram != nullptr) {
    gl.UseProgram(0);
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }
}

bool TVisualizerView::Paint(const TGLEntryPoints& gl, const std::string& glProblem, std::int32_t viewWidth,
                            std::int32_t viewHeight, const void* data,
                            const std::function<void(TOpenGLContext&)>& prepare) {
  // Creation is tried once; after it the state is 1 or -1.
  if (VisualizerState == 0) {
    if (!glProblem.empty()) {
      MarkUnusable(gl, glProblem, false);
    } else {
      try {
        Renderer = std::make_unique<TOpenGLContext>(gl, Kind);
        Renderer->MakeOwnContextCurrent = MakeOwnContextCurrent;
        Renderer->SetBufferSize(BufferWidth, BufferHeight);
        Renderer->SetSize(viewWidth, viewHeight);
        VisualizerState = 1;
      } catch (const std::exception& e) {
        MarkUnusable(gl, e.what(), true);
      }
    }
  }
  if (VisualizerState != 1) {
    // An unusable view is cleared on every paint, as long as the check found no problem and Clear
    // is loaded.
    if (VisualizerState == -1 && glProblem.empty() && gl.Clear != nullptr) {
      gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    return false;
  }
  try {
    Renderer->SetEntryPoints(gl);
    // The size the paint sees wins: a hidden view gets its resize events
    // only when shown. Unchanged sizes leave the viewport alone.
    Renderer->SetSize(viewWidth, viewHeight);
    if (prepare) prepare(*Renderer);
    return Renderer->Render(data, BufferWidth, BufferHeight);
  } catch (const std::exception& e) {
    MarkUnusable(gl, e.what(), true);
    return false;
  }
}

void TVisualizerView::Resize(std::int32_t viewWidth, std::int32_t viewHeight) {
  if (VisualizerState == 1 && Renderer) Renderer->SetSize(viewWidth, viewHeight);
}

void TVisualizerView::SetBufferSize(std::int32_t width, std::int32_t height) {
  // Sizes below 1 become 1, so (0, 5) is kept as (1, 5).
  BufferWidth = width < 1 ? 1 : width;
  BufferHeight = height < 1 ? 1 : height;
  if (Renderer) Renderer->SetBufferSize(BufferWidth, BufferHeight);
}

void TVisualizerView::Free() {
  Renderer.reset();
  // State -1 keeps the next Paint from creating a renderer again.
  VisualizerState = -1;
}

}  // namespace morvandelisk
