/*
 * Draws one view's data as a texture across a single triangle that covers the view, with a program
 * and, for the text view, a font texture shared through a TGLShareGroup. Render runs each frame:
 * it runs Initialize lazily, rebuilds the data texture and its two pixel-unpack buffers whenever
 * the buffer size changed, then uploads through the buffers in turn and draws. Release deletes the
 * renderer's names in its current context; ForgetGLObjects only drops them when the context is
 * gone. Both hand the shared objects back to the group, and every create or delete is matched by a
 * CountGLObjects step.
 */
#include "views/OpenGLContext.h"

#include <cmath>
#include <cstring>

namespace morvandelisk {
namespace {

// (x, y, u, v) of the one triangle that covers the view.
const float kTriangle[12] = {-1.0f, -1.0f, 0.0f, 1.0f, 3.0f, -1.0f, 2.0f, 1.0f, -1.0f, 3.0f, 0.0f, -1.0f};
const GLushort kIndices[3] = {0, 1, 2};

}  // namespace

TOpenGLContext::TOpenGLContext(const TGLEntryPoints& gl, std::int32_t kind) : Kind(kind), gl_(&gl) {}

// GL names can only be deleted with their own context current. When the hook cannot make it
// current, only the records are dropped.
TOpenGLContext::~TOpenGLContext() {
  if (MakeOwnContextCurrent && MakeOwnContextCurrent()) {
    gl_->BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    Release();
  } else {
    ForgetGLObjects();
  }
}

void TOpenGLContext::SetSize(std::int32_t width, std::int32_t height) {
  // Sizes clamp to 1, and an unchanged size leaves the viewport clean.
  width = width < 1 ? 1 : width;
  height = height < 1 ? 1 : height;
  if (width == ViewWidth && height == ViewHeight) return;
  ViewWidth = width;
  ViewHeight = height;
  ViewportDirty = true;
}

void TOpenGLContext::SetBufferSize(std::int32_t width, std::int32_t height) {
  width = width < 1 ? 1 : width;
  height = height < 1 ? 1 : height;
  if (width == BufferWidth && height == BufferHeight) return;
  BufferWidth = width;
  BufferHeight = height;
  // A new buffer size makes the next Render recreate the data texture and both pixel buffers.
  TextureDirty = true;
  ViewportDirty = true;
}

void TOpenGLContext::ReleaseShared(bool contextCurrent) {
  if (group_ != nullptr) {
    // A null program (a fine program never acquired) is ignored by ReleaseShader.
    group_->ReleaseShader(shader_, contextCurrent);
    group_->ReleaseShader(fineShader_, contextCurrent);
    if (FontTexture != 0) group_->ReleaseFontTexture(contextCurrent);
  }
  // Clearing the pointers keeps a second release from lowering the group's counts again.
  shader_ = fineShader_ = nullptr;
  FontTexture = 0;
}

void TOpenGLContext::ForgetGLObjects() {
  // Gone with their context.
  CountGLObjects(-((DataTexture != 0) + (VertexBuffer != 0) + (IndexBuffer != 0) + (PixelBuffersMade ? 2 : 0)));
  // With false, the group deletes nothing; it only lowers its counts.
  ReleaseShared(false);
  // The renderer's own group marks its programs stale so they are never handed out again.
  if (ownGroup_) ownGroup_->Forget();
  PixelBuffersMade = false;
  PixelBuffers[0] = PixelBuffers[1] = 0;
  Filled[0] = Filled[1] = false;
  DataTexture = VertexBuffer = IndexBuffer = 0;
  Ready = false;
  TextureWidth = TextureHeight = -1;
  shownText_.clear();
}

// Needs this renderer's context current, since every name is deleted in it.
void TOpenGLContext::Release() {
  const TGLEntryPoints& gl = *gl_;
  if (PixelBuffersMade) {
    gl.DeleteBuffers(2, PixelBuffers);
    CountGLObjects(-2);
    PixelBuffersMade = false;
    PixelBuffers[0] = PixelBuffers[1] = 0;
  }
  Filled[0] = Filled[1] = false;
  CountGLObjects(-((DataTexture != 0) + (VertexBuffer != 0) + (IndexBuffer != 0)));
  if (DataTexture != 0) gl.DeleteTextures(1, &DataTexture);
  if (VertexBuffer != 0) gl.DeleteBuffers(1, &VertexBuffer);
  if (IndexBuffer != 0) gl.DeleteBuffers(1, &IndexBuffer);
  DataTexture = VertexBuffer = IndexBuffer = 0;
  ReleaseShared(true);
  Ready = false;
  TextureWidth = TextureHeight = -1;
  shownText_.clear();
}

void TOpenGLContext::ContextLost() {
  gl_->BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  Release();
  // The next Render rebuilds everything, starting again from pixel buffer 0.
  NeedsInit = true;
  TextureDirty = true;
  ViewportDirty = true;
  CurrentPixelBuffer = 0;
}

void TOpenGLContext::Initialize() {
  const TGLEntryPoints& gl = *gl_;
  // Releasing first keeps a second Initialize from leaking objects or holding the shared ones
  // twice.
  Release();
  if (gl.ShareGroup != nullptr) {
    group_ = gl.ShareGroup;
  } else {
    if (!ownGroup_) ownGroup_ = std::make_unique<TGLShareGroup>();
    group_ = ownGroup_.get();
  }
  // The font texture is taken before the program, so a program that throws leaves the font held
  // until the next Release.
  if (IsText()) FontTexture = group_->AcquireFontTexture(gl);
  shader_ = &group_->AcquireShader(gl, Kind, false);

  gl.GenBuffers(1, &VertexBuffer);
  CountGLObjects(1);
  gl.BindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl.GenBuffers(1, &IndexBuffer);
  CountGLObjects(1);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBuffer);
  gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  gl.Enable(GL_TEXTURE_2D);
  gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  gl.Disable(GL_LIGHTING);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  gl.BlendEquation(GL_FUNC_ADD);
  gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.DepthMask(GL_TRUE);
  gl.Disable(GL_SCISSOR_TEST);
  gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  gl.ClearDepth(1.0);
  gl.StencilMask(~0u);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  // Forces the first Render to create the data texture at the current buffer size.
  TextureDirty = true;
  Ready = true;
}

void TOpenGLContext::UpdateTexture(const void* data) {
  if (!TextureDirty) return;
  const TGLEntryPoints& gl = *gl_;
  TextureDirty = false;
  // With an unpack buffer bound, the TexImage2D pointer would be read as an offset into it;
  // unbinding makes it read data from memory.
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (DataTexture != 0) {
    gl.DeleteTextures(1, &DataTexture);
    CountGLObjects(-1);
  }
  gl.GenTextures(1, &DataTexture);
  CountGLObjects(1);
  gl.BindTexture(GL_TEXTURE_2D, DataTexture);
  // Text texels are four bytes; the others are single floats. Both are four bytes per texel, which
  // the size below relies on.
  if (IsText())
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, BufferWidth, BufferHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  else
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R32F, BufferWidth, BufferHeight, 0, GL_RED, GL_FLOAT, data);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.BindTexture(GL_TEXTURE_2D, 0);

  if (PixelBuffersMade) {
    gl.DeleteBuffers(2, PixelBuffers);
    CountGLObjects(-2);
  }
  gl.GenBuffers(2, PixelBuffers);
  CountGLObjects(2);
  PixelBuffersMade = true;
  const GLsizeiptr bytes = GLsizeiptr{BufferWidth} * BufferHeight * 4;
  for (GLuint buffer : PixelBuffers) {
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // Both buffers start with the initial data, but Filled stays false, so neither is read until a
    // frame writes it.
    gl.BufferData(GL_PIXEL_UNPACK_BUFFER, bytes, data, GL_STREAM_DRAW);
  }
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  Filled[0] = Filled[1] = false;
  // The new texture holds data as it was given.
  if (IsText()) {
    const auto* bytesIn = static_cast<const std::uint8_t*>(data);
    // shownText_ mirrors the texture's bytes so UploadChangedRows can find the rows that differ.
    shownText_.assign(bytesIn, bytesIn + std::size_t(bytes));
  } else {
    shownText_.clear();
  }
  TextureWidth = BufferWidth;
  TextureHeight = BufferHeight;
}

bool TOpenGLContext::UploadChangedRows(const void* data, std::int32_t width, std::int32_t height) {
  // The text view's grid changes a few rows at a time (a cursor, a played
  // row): only the band of rows that differ from the texture goes up.
  const std::size_t rowBytes = std::size_t(width) * 4;
  const std::size_t bytes = rowBytes * std::size_t(height);
  const auto* bytesIn = static_cast<const std::uint8_t*>(data);
  // Without a full-size copy the rows cannot be compared; false sends Upload down the full path.
  if (shownText_.size() != bytes) return false;
  // An 80-texel-wide grid with only row 37 changed gives first = last = 37: one 320-byte band at
  // offset 11,840.
  std::int32_t first = 0, last = height - 1;
  while (first < height && std::memcmp(&shownText_[std::size_t(first) * rowBytes], bytesIn + std::size_t(first) * rowBytes,
                                       rowBytes) == 0)
    ++first;
  // Nothing differs: no GL call is made.
  if (first == height) return true;  // the texture already shows it
  // last stops at first, so the band is at least one row.
  while (last > first && std::memcmp(&shownText_[std::size_t(last) * rowBytes], bytesIn + std::size_t(last) * rowBytes,
                                     rowBytes) == 0)
    --last;
  const TGLEntryPoints& gl = *gl_;
  const std::size_t offset = std::size_t(first) * rowBytes;
  const std::size_t band = std::size_t(last - first + 1) * rowBytes;
  const std::int32_t i = CurrentPixelBuffer;
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, PixelBuffers[i]);
  // Giving the buffer new storage of just the band's size lets the map proceed without waiting for
  // an earlier transfer from it.
  gl.BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(band), nullptr, GL_STREAM_DRAW);
  void* mapped = FailMappingForTests ? nullptr : gl.MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
  bool filled = false;
  if (mapped != nullptr) {
    std::memcpy(mapped, bytesIn + offset, band);
    filled = gl.UnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
  }
  // The buffer holds only a band now: it never counts as a whole frame.
  Filled[i] = false;
  if (filled) {
    // With the unpack buffer bound, the null pointer means offset 0 in it: rows first through last
    // are replaced.
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, last - first + 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The copy is updated only when the rows went up, so rows whose upload failed still differ and
    // are tried again next frame.
    std::memcpy(&shownText_[offset], bytesIn + offset, band);
  }
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  CurrentPixelBuffer = (i + 1) % 2;
  return true;
}

void TOpenGLContext::Upload(const void* data, std::int32_t width, std::int32_t height) {
  const TGLEntryPoints& gl = *gl_;
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, DataTexture);
  if (IsText() && UploadChangedRows(data, width, height)) return;
  const std::int32_t i = CurrentPixelBuffer;
  const GLsizeiptr bytes = GLsizeiptr{width} * height * 4;
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, PixelBuffers[i]);
  // Fresh storage each frame, so the map need not wait for a transfer still reading the old
  // contents.
  gl.BufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
  void* mapped = FailMappingForTests ? nullptr : gl.MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
  if (mapped != nullptr) {
    std::memcpy(mapped, data, static_cast<std::size_t>(bytes));
    // A buffer whose contents were lost while mapped holds undefined bytes:
    // it does not count as filled.
    Filled[i] = gl.UnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
  } else {
    // Nothing was written: uploading from it later would show undefined
    // bytes, so it stays unfilled and the texture keeps its last frame.
    Filled[i] = false;
  }
  const GLenum format = IsText() ? GL_RGBA : GL_RED;
  const GLenum type = IsText() ? GL_UNSIGNED_BYTE : GL_FLOAT;
  // The text view shows this frame's data; the visualizers the previous
  // frame's, so that this frame's transfer overlaps the drawing.
  const std::int32_t source = IsText() ? i : (i + 1) % 2;
  if (Filled[source]) {
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, PixelBuffers[source]);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, nullptr);
    if (IsText()) {
      const auto* bytesIn = static_cast<const std::uint8_t*>(data);
      // The copy follows only a frame that actually went up.
      shownText_.assign(bytesIn, bytesIn + bytes);
    }
  }
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  CurrentPixelBuffer = (i + 1) % 2;
}

bool TOpenGLContext::Render(const void* data, std::int32_t width, std::int32_t height) {
  // Data must match the size set by SetBufferSize; otherwise nothing is drawn.
  if (data == nullptr || width != BufferWidth || height != BufferHeight) return false;
  const TGLEntryPoints& gl = *gl_;
  if (ViewportDirty) {
    ViewportDirty = false;
    Viewport[0] = 0;
    Viewport[1] = 0;
    Viewport[2] = ViewWidth;
    Viewport[3] = ViewHeight;
  }
  if (NeedsInit) {
    NeedsInit = false;
    // NeedsInit is cleared first, so a throwing Initialize is not retried on the next frame.
    Initialize();
  }
  if (!Ready) return false;

  UpdateTexture(data);
  Upload(data, width, height);

  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  // No clear: the viewport is the whole view, the triangle covers it, and
  // every program writes every pixel with blending off; a clear would be one
  // more full pass for the software renderer.
  gl.Viewport(Viewport[0], Viewport[1], Viewport[2], Viewport[3]);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, DataTexture);

  // Text cells 12 pixels tall or less use the sixteen-sample build, acquired once and held until
  // the next release.
  const bool fine = IsText() && CellHeight <= 12;
  if (fine && fineShader_ == nullptr) fineShader_ = &group_->AcquireShader(gl, Kind, true);
  TRectShader& shader = fine ? *fineShader_ : *shader_;
  if (IsText()) {
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D_ARRAY, FontTexture);
    gl.ActiveTexture(GL_TEXTURE0);
  }
  shader.Bind();
  gl.Uniform1i(shader.Uniform("uTexture"), 0);
  gl.Uniform2f(shader.Uniform("uResolution"), static_cast<float>(ViewWidth), static_cast<float>(ViewHeight));
  if (Kind == 3) {
    gl.Uniform1f(shader.Uniform("uMindB"), MindB);
    gl.Uniform1f(shader.Uniform("uMaxdB"), MaxdB);
    gl.Uniform1f(shader.Uniform("uMinFrequency"), MinFrequency);
    gl.Uniform1f(shader.Uniform("uMaxFrequency"), MaxFrequency);
  }
  if (IsText()) {
    gl.Uniform1i(shader.Uniform("uFontTexture"), 1);
    gl.Uniform2i(shader.Uniform("uBufferSize"), BufferWidth, BufferHeight / 4);
    gl.Uniform2f(shader.Uniform("uFontSize"), static_cast<float>(CellWidth), static_cast<float>(CellHeight));
    // The threshold is the inverse of the cell's diagonal: an 8 x 16 cell gives 1/sqrt(320), about
    // 0.0559.
    gl.Uniform1f(shader.Uniform("uThreshold"),
                 static_cast<float>(1.0 / std::sqrt(double(CellWidth) * CellWidth + double(CellHeight) * CellHeight)));
  }

  gl.BindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
  gl.EnableVertexAttribArray(0);
  gl.EnableVertexAttribArray(1);
  // Each vertex is 16 bytes: position at offset 0, (u, v) at offset 8.
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
  gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexBuffer);
  gl.DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
  gl.DisableVertexAttribArray(1);
  gl.DisableVertexAttribArray(0);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);

  shader.Unbind();
  // Unbinds what Render bound, leaving the context's bindings as they were before the frame.
  if (IsText()) {
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
    gl.ActiveTexture(GL_TEXTURE0);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Builds a throwaway renderer and draws one frame of zeros into a 1 x 1 viewport, so the program
// and its objects are made and used once. Release then hands the program back to the group, which
// deletes it now unless it keeps unused objects. On a throw the renderer is released with the
// unpack binding cleared, then the exception goes on.
void WarmUpProgram(const TGLEntryPoints& gl, std::int32_t kind, std::int32_t bufferWidth, std::int32_t bufferHeight) {
  TOpenGLContext renderer(gl, kind);
  renderer.SetBufferSize(bufferWidth, bufferHeight);
  renderer.SetSize(1, 1);
  const std::vector<std::uint8_t> zeros(std::size_t(renderer.BufferWidth) * std::size_t(renderer.BufferHeight) * 4);
  try {
    renderer.Render(zeros.data(), renderer.BufferWidth, renderer.BufferHeight);
  } catch (...) {
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    renderer.Release();
    throw;
  }
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  renderer.Release();
}

}  // namespace morvandelisk
