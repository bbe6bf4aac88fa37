// A linked vertex and fragment program, and the seven programs of the views.
// Every view is one fragment program over a full-screen triangle; the programs
// draw grids, labels and colour ramps themselves from one data texture.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "views/GLEntryPoints.h"

namespace morvandelisk {

// GL objects the views' renderers and programs hold now, in every context
// (each made adds one, each deleted or lost with its context takes one).
std::int64_t LiveGLObjects();
void CountGLObjects(std::int64_t change);

class EShaderException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TShader {
 public:
  TShader(const TShader&) = delete;
  TShader& operator=(const TShader&) = delete;
  virtual ~TShader();

  virtual void BindAttributes() {}
  virtual void BindVariables() {}
  virtual void Bind();
  virtual void Unbind();
  // Drops the GL names without deleting them, for a context that is gone or
  // not current: deleting there would free another context's objects.
  void Forget();

  GLint Program = -1;
  GLint FragmentShader = -1;
  GLint VertexShader = -1;
  std::string FragmentSource;
  std::string VertexSource;

 protected:
  explicit TShader(const TGLEntryPoints& gl) : gl_(gl) {}
  // Compiles, links and looks up. Called by the constructor of the class
  // whose BindAttributes and BindVariables apply, so that they dispatch to
  // it. On failure the texts are cleared, every GL name is deleted and
  // EShaderException carries the message.
  void Create(std::string fragmentSource, std::string vertexSource);
  const TGLEntryPoints& gl_;

 private:
  void DeleteObjects();
};

// The program of one view kind: attributes "aPosition" (0) and "aTexCoord"
// (1), and the kind's uniforms looked up in their designed order.
class TRectShader : public TShader {
 public:
  GLint Uniform(const char* name) const;
  void BindAttributes() override;
  void BindVariables() override;

 protected:
  TRectShader(const TGLEntryPoints& gl, std::vector<const char*> uniformNames)
      : TShader(gl), uniformNames_(std::move(uniformNames)) {}

 private:
  std::vector<const char*> uniformNames_;
  std::vector<GLint> uniformLocations_;
};

#define MORVANDELISK_RECT_SHADER(name)       \
  class name : public TRectShader {          \
   public:                                   \
    explicit name(const TGLEntryPoints& gl); \
  };
MORVANDELISK_RECT_SHADER(TChannelOscilloscopesRectShader)
MORVANDELISK_RECT_SHADER(TOscilloscopeRectShader)
MORVANDELISK_RECT_SHADER(TSpectrumRectShader)
MORVANDELISK_RECT_SHADER(TSignalAnalyzerRectShader)
MORVANDELISK_RECT_SHADER(TSpectrogramRectShader)
MORVANDELISK_RECT_SHADER(TPeakMeterRectShader)
#undef MORVANDELISK_RECT_SHADER

class TSDFFontTextViewRectShader : public TRectShader {
 public:
  // sixteenSamples: the build for cells 12 pixels high or less.
  TSDFFontTextViewRectShader(const TGLEntryPoints& gl, bool sixteenSamples);
};

// The shader of a view kind (1 to 7); for kind 7 its one-sample build.
std::unique_ptr<TRectShader> CreateRectShader(const TGLEntryPoints& gl, std::int32_t kind);

// The texts a shader of the kind is built from now: the built-in ones
// unless a test replaced them (kind 7 with sixteenSamples: the build for
// small cells). Empty for an unknown kind.
struct TShaderTexts {
  std::string Fragment;
  std::string Vertex;
};
TShaderTexts RectShaderTexts(std::int32_t kind, bool sixteenSamples = false);

// The program texts of a kind (1 to 7).
std::string FragmentProgramText(std::int32_t kind);
const char* VertexProgramText(std::int32_t kind);
// The text view's program built for 16 samples per pixel.
std::string SixteenSampleVariant(const std::string& fragmentText);

// For tests: replaces the texts every shader of the kind is built from (an
// empty text keeps the built-in one); ClearShaderTextOverrides restores them.
void OverrideShaderTexts(std::int32_t kind, std::string fragmentSource, std::string vertexSource);
void ClearShaderTextOverrides();

}  // namespace morvandelisk
