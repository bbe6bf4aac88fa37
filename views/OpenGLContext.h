// The renderer of one view: a full-screen triangle whose fragment program
// (OpenGLShader.h) reads one data texture, streamed each frame through two
// alternating pixel unpack buffers. The caller makes the view's GL context
// current before Render and swaps afterwards. The programs and the font
// texture come from the table's share group (GLShareGroup.h) when it has
// one, else from a group of the renderer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "views/GLEntryPoints.h"
#include "views/GLShareGroup.h"
#include "views/OpenGLShader.h"

namespace morvandelisk {

class TOpenGLContext {
 public:
  // No GL call: the GL objects are made at the first Render.
  TOpenGLContext(const TGLEntryPoints& gl, std::int32_t kind);
  TOpenGLContext(const TOpenGLContext&) = delete;
  TOpenGLContext& operator=(const TOpenGLContext&) = delete;
  // Deletes the GL objects only when MakeOwnContextCurrent makes the view's
  // own context current; otherwise (no hook, or the context is gone) only
  // the CPU side is freed, for a delete in whatever context happens to be
  // current would free another view's objects.
  ~TOpenGLContext();

  void SetSize(std::int32_t width, std::int32_t height);
  void SetBufferSize(std::int32_t width, std::int32_t height);
  // Draws one frame from width x height elements of 4 bytes. A size other
  // than the buffer size is refused (false, nothing drawn): the texture is
  // made from the buffer size and would read past the caller's block.
  // EShaderException escapes from the first call when the program fails.
  bool Render(const void* data, std::int32_t width, std::int32_t height);
  // Deletes every GL object in the current context.
  void Release();
  // The view's context is about to go: delete the GL objects there and
  // start anew at the next Render, which may use a different entry-point
  // table.
  void ContextLost();
  void SetEntryPoints(const TGLEntryPoints& gl) { gl_ = &gl; }

  std::function<bool()> MakeOwnContextCurrent;

  std::int32_t Kind;
  std::int32_t ViewWidth = 1, ViewHeight = 1;
  std::int32_t BufferWidth = 1, BufferHeight = 1;
  std::int32_t CellWidth = 16, CellHeight = 16;
  bool ViewportDirty = true, TextureDirty = true, NeedsInit = true;
  std::int32_t Viewport[4] = {0, 0, 1, 1};
  bool Ready = false;
  std::int32_t TextureWidth = -1, TextureHeight = -1;
  GLuint DataTexture = 0, FontTexture = 0;
  bool PixelBuffersMade = false;
  GLuint PixelBuffers[2] = {0, 0};
  bool Filled[2] = {false, false};
  std::int32_t CurrentPixelBuffer = 0;
  GLuint VertexBuffer = 0, IndexBuffer = 0;
  float MindB = -96.0f, MaxdB = 12.0f, MinFrequency = 10.0f, MaxFrequency = 22050.0f;

  // For tests: pretend that mapping a pixel buffer fails.
  bool FailMappingForTests = false;

 private:
  void Initialize();
  // Lets go of the group's objects; contextCurrent: the group may delete
  // what nobody holds any more.
  void ReleaseShared(bool contextCurrent);
  void UpdateTexture(const void* data);
  void Upload(const void* data, std::int32_t width, std::int32_t height);
  // Kind 7: uploads only the rows that differ from what the texture holds;
  // false when that is not known (then the whole frame goes up).
  bool UploadChangedRows(const void* data, std::int32_t width, std::int32_t height);
  void ForgetGLObjects();
  bool IsText() const { return Kind == 7; }

  const TGLEntryPoints* gl_;
  // Kind 7: the bytes the data texture holds, empty when unknown.
  std::vector<std::uint8_t> shownText_;
  // The group the held programs and font texture belong to.
  TGLShareGroup* group_ = nullptr;
  std::unique_ptr<TGLShareGroup> ownGroup_;
  TRectShader* shader_ = nullptr;
  // The text view's build for cells 12 pixels high or less, made when first
  // drawn with.
  TRectShader* fineShader_ = nullptr;
};

// Draws one frame of a kind's program from a zero buffer of the given size
// into whatever target is current (a one-pixel viewport) and frees the
// renderer again. What stays is what the table's share group keeps: the
// program and the GL driver's code for it, so the kind's first real paint
// compiles nothing. Throws EShaderException when the program fails.
void WarmUpProgram(const TGLEntryPoints& gl, std::int32_t kind, std::int32_t bufferWidth, std::int32_t bufferHeight);

}  // namespace morvandelisk
