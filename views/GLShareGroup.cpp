#include "views/GLShareGroup.h"

#include <algorithm>

#include "views/SDFFontGlyphs.h"

namespace morvandelisk {

TGLShareGroup::~TGLShareGroup() { Forget(); }

TRectShader& TGLShareGroup::AcquireShader(const TGLEntryPoints& gl, std::int32_t kind, bool sixteenSamples) {
  sixteenSamples = sixteenSamples && kind == 7;
  const TShaderTexts texts = RectShaderTexts(kind, sixteenSamples);
  for (TEntry& entry : entries_) {
    if (entry.Stale || entry.Kind != kind || entry.SixteenSamples != sixteenSamples) continue;
    if (entry.Shader->FragmentSource != texts.Fragment || entry.Shader->VertexSource != texts.Vertex) continue;
    ++entry.Users;
    return *entry.Shader;
  }
  // Throws before anything is kept.
  std::unique_ptr<TRectShader> shader =
      kind == 7 ? std::make_unique<TSDFFontTextViewRectShader>(gl, sixteenSamples) : CreateRectShader(gl, kind);
  entries_.push_back({kind, sixteenSamples, std::move(shader), 1, false});
  return *entries_.back().Shader;
}

void TGLShareGroup::ReleaseShader(const TRectShader* shader, bool contextCurrent) {
  if (shader == nullptr) return;
  for (TEntry& entry : entries_)
    if (entry.Shader.get() == shader && entry.Users > 0) --entry.Users;
  if (contextCurrent && !KeepUnused) DeleteUnused();
  // A program of a lost context is only an empty shell: it goes once unused.
  std::erase_if(entries_, [](const TEntry& e) { return e.Stale && e.Users == 0; });
}

void TGLShareGroup::DeleteUnused() {
  // The shader's destructor deletes its names in the current context.
  std::erase_if(entries_, [](const TEntry& e) { return e.Users == 0; });
  if (font_ != 0 && fontUsers_ == 0) {
    fontGL_->DeleteTextures(1, &font_);
    CountGLObjects(-1);
    font_ = 0;
  }
}

GLuint TGLShareGroup::AcquireFontTexture(const TGLEntryPoints& gl) {
  if (font_ != 0) {
    ++fontUsers_;
    return font_;
  }
  fontGL_ = &gl;
  gl.GenTextures(1, &font_);
  CountGLObjects(1);
  gl.BindTexture(GL_TEXTURE_2D_ARRAY, font_);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
  gl.TexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RED, kSDFFontWidth, kSDFFontHeight, kSDFFontLayers, 0, GL_RED,
                GL_UNSIGNED_SHORT, SDFFontGlyphs);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The program reads level 0 only (textureLod 0 is magnification, so the
  // linear filter of level 0 applies either way); a mipmapped minification
  // filter would give the same pixels at twice the cost on llvmpipe. So no
  // other level is made either: building them took a good part of the
  // first frame, for levels nothing reads.
  gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
  fontUsers_ = 1;
  return font_;
}

void TGLShareGroup::ReleaseFontTexture(bool contextCurrent) {
  if (fontUsers_ > 0) --fontUsers_;
  if (contextCurrent && !KeepUnused) DeleteUnused();
}

void TGLShareGroup::Forget() {
  for (TEntry& entry : entries_) {
    entry.Shader->Forget();
    entry.Stale = true;
  }
  std::erase_if(entries_, [](const TEntry& e) { return e.Users == 0; });
  if (font_ != 0) CountGLObjects(-1);
  font_ = 0;
  fontUsers_ = 0;
}

std::size_t TGLShareGroup::ProgramCount() const {
  return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const TEntry& e) { return !e.Stale; }));
}

}  // namespace morvandelisk
