// The GL objects that every view drawing in one share group uses alike: the
// program of each view kind and the text view's font texture. Each is made
// at its first use and kept while a renderer holds it, so further views of a
// kind compile nothing; the last renderer to let go deletes it (with the
// group's context current), unless the group keeps unused objects for the
// renderers to come (KeepUnused: a view that gives its objects up while
// hidden finds its program again when it shows).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "views/GLEntryPoints.h"
#include "views/OpenGLShader.h"

namespace morvandelisk {

class TGLShareGroup {
 public:
  TGLShareGroup() = default;
  TGLShareGroup(const TGLShareGroup&) = delete;
  TGLShareGroup& operator=(const TGLShareGroup&) = delete;
  // Whatever is still held goes with the context (nothing is deleted here).
  ~TGLShareGroup();

  // The program of a kind (1 to 7; sixteenSamples: the text view's build
  // for small cells) built from the texts it would be built from now, so a
  // test's replaced texts get a program of their own. The group's context
  // is current. Throws EShaderException when the program fails (then
  // nothing is kept).
  TRectShader& AcquireShader(const TGLEntryPoints& gl, std::int32_t kind, bool sixteenSamples);
  // A renderer lets go of a program. contextCurrent: the group's context is
  // current, so a program nobody holds any more is deleted now (unless the
  // group keeps them); otherwise it stays for the next renderer or the next
  // release in the context.
  void ReleaseShader(const TRectShader* shader, bool contextCurrent);

  // The text view's font texture (a 2D array of the distance-field glyphs).
  GLuint AcquireFontTexture(const TGLEntryPoints& gl);
  void ReleaseFontTexture(bool contextCurrent);

  // The context is gone: every name went with it.
  void Forget();

  // Unused objects stay until DeleteUnused (the owner of the group calls it
  // when its last view goes).
  bool KeepUnused = false;
  // Deletes what no renderer holds (the group's context current).
  void DeleteUnused();

  // For tests: programs and font textures alive in the group.
  std::size_t ProgramCount() const;
  bool HasFontTexture() const { return font_ != 0; }

 private:
  struct TEntry {
    std::int32_t Kind;
    bool SixteenSamples;
    std::unique_ptr<TRectShader> Shader;
    std::int32_t Users = 0;
    // Its names went with a lost context: never handed out again.
    bool Stale = false;
  };
  std::vector<TEntry> entries_;
  const TGLEntryPoints* fontGL_ = nullptr;
  GLuint font_ = 0;
  std::int32_t fontUsers_ = 0;
};

}  // namespace morvandelisk
