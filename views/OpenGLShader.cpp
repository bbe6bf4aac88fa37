/*
 * Builds GL programs from the view kinds' texts and counts the GL objects they hold.
 * TShader::Create compiles the fragment text, then the vertex text, and links them between the
 * derived class's BindAttributes and BindVariables; on any throw it deletes whatever it made and
 * resets the names to -1. Each created name adds one to a process-wide atomic counter, and
 * DeleteObjects and Forget take away one for each name still held. RectShaderTexts picks a kind's
 * texts, preferring the per-kind test overrides, and CreateRectShader maps kinds 1 to 7 to their
 * classes.
 */
#include "views/OpenGLShader.h"

#include <array>
#include <atomic>
#include <string_view>
#include <utility>

namespace morvandelisk {
namespace {

// An empty member means the built-in text is used for that stage.
struct TShaderTextOverride {
  std::string Fragment;
  std::string Vertex;
};
// Indexed directly by kind, so slots 1 to 7 are used and slot 0 is not.
std::array<TShaderTextOverride, 8> g_overrides;
std::atomic<std::int64_t> g_liveObjects{0};

// Asks GL for the log length, then fetches the log into a buffer of that size.
std::string InfoLog(const TGLEntryPoints& gl, GLuint name, bool program) {
  GLint length = 0;
  if (program)
    gl.GetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
  else
    gl.GetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
  // A length of zero means there is no log, so the caller's message gets no suffix.
  if (length <= 0) return {};
  std::string log(static_cast<std::size_t>(length), '\0');
  GLsizei written = 0;
  if (program)
    gl.GetProgramInfoLog(name, length, &written, log.data());
  else
    gl.GetShaderInfoLog(name, length, &written, log.data());
  // The length GL reports includes the terminating null, but written does not. Trimming to written
  // drops that null, for example a length of 12 with 11 written.
  log.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return log;
}

// The name is written into the caller's slot before the status check. That way, when compiling
// throws, Create's handler still sees the name and deletes it.
GLint CompileOne(const TGLEntryPoints& gl, GLenum type, const std::string& text, const char* what, GLint& slot) {
  slot = static_cast<GLint>(gl.CreateShader(type));
  // Counted as soon as the name exists, so that the decrement in DeleteObjects matches it even
  // when compiling fails.
  CountGLObjects(1);
  const GLchar* source = text.c_str();
  gl.ShaderSource(static_cast<GLuint>(slot), 1, &source, nullptr);
  gl.CompileShader(static_cast<GLuint>(slot));
  GLint status = GL_FALSE;
  gl.GetShaderiv(static_cast<GLuint>(slot), GL_COMPILE_STATUS, &status);
  if (status == GL_FALSE) {
    std::string log = InfoLog(gl, static_cast<GLuint>(slot), false);
    std::string message = std::string("Unable to compile ") + what + " shader program";
    if (!log.empty()) message += ": " + log;
    throw EShaderException(message);
  }
  return slot;
}

}  // namespace

std::int64_t LiveGLObjects() { return g_liveObjects.load(); }
void CountGLObjects(std::int64_t change) { g_liveObjects.fetch_add(change); }

// Takes away one for each name that is not -1. With all three held the change is -3, and with none
// held it is 0.
void TShader::Forget() {
  CountGLObjects(-((Program != -1) + (FragmentShader != -1) + (VertexShader != -1)));
  Program = FragmentShader = VertexShader = -1;
}

TShader::~TShader() {
  FragmentSource.clear();
  VertexSource.clear();
  DeleteObjects();
}

void TShader::DeleteObjects() {
  CountGLObjects(-((Program != -1) + (FragmentShader != -1) + (VertexShader != -1)));
  if (Program != -1) gl_.DeleteProgram(static_cast<GLuint>(Program));
  if (VertexShader != -1) gl_.DeleteShader(static_cast<GLuint>(VertexShader));
  if (FragmentShader != -1) gl_.DeleteShader(static_cast<GLuint>(FragmentShader));
  Program = VertexShader = FragmentShader = -1;
}

void TShader::Bind() { gl_.UseProgram(static_cast<GLuint>(Program)); }

void TShader::Unbind() { gl_.UseProgram(0); }

// The names are reset first, so a failure in the fragment compile leaves only that one name for
// DeleteObjects to undo.
void TShader::Create(std::string fragmentSource, std::string vertexSource) {
  FragmentSource = std::move(fragmentSource);
  VertexSource = std::move(vertexSource);
  Program = FragmentShader = VertexShader = -1;
  try {
    CompileOne(gl_, GL_FRAGMENT_SHADER, FragmentSource, "fragment", FragmentShader);
    CompileOne(gl_, GL_VERTEX_SHADER, VertexSource, "vertex", VertexShader);
    Program = static_cast<GLint>(gl_.CreateProgram());
    CountGLObjects(1);
    gl_.AttachShader(static_cast<GLuint>(Program), static_cast<GLuint>(FragmentShader));
    gl_.AttachShader(static_cast<GLuint>(Program), static_cast<GLuint>(VertexShader));
    // Attribute locations take effect at link time, so they must be bound before LinkProgram.
    BindAttributes();
    gl_.LinkProgram(static_cast<GLuint>(Program));
    GLint status = GL_FALSE;
    gl_.GetProgramiv(static_cast<GLuint>(Program), GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
      std::string log = InfoLog(gl_, static_cast<GLuint>(Program), true);
      throw EShaderException(log.empty() ? std::string("Unable to link shader") : "Unable to link shader: " + log);
    }
    // Uniform locations exist only once the program is linked.
    BindVariables();
  } catch (...) {
    FragmentSource.clear();
    VertexSource.clear();
    DeleteObjects();
    throw;
  }
}

// A linear search over the names, where index i of the locations belongs to name i. An unknown
// name, or a call before BindVariables has run, gives -1, which GL's uniform calls ignore.
GLint TRectShader::Uniform(const char* name) const {
  for (std::size_t i = 0; i < uniformNames_.size() && i < uniformLocations_.size(); ++i)
    if (std::string_view(uniformNames_[i]) == name) return uniformLocations_[i];
  return -1;
}

void TRectShader::BindAttributes() {
  TShader::BindAttributes();
  // Locations 0 and 1 are fixed for every kind. For kind 7, whose vertex text declares only
  // aPosition, the binding of aTexCoord simply goes unused.
  gl_.BindAttribLocation(static_cast<GLuint>(Program), 0, "aPosition");
  gl_.BindAttribLocation(static_cast<GLuint>(Program), 1, "aTexCoord");
}

void TRectShader::BindVariables() {
  TShader::BindVariables();
  // Clearing first keeps the locations index-aligned with the names if this ever runs again.
  uniformLocations_.clear();
  for (const char* name : uniformNames_)
    uniformLocations_.push_back(gl_.GetUniformLocation(static_cast<GLuint>(Program), name));
}

TShaderTexts RectShaderTexts(std::int32_t kind, bool sixteenSamples) {
  // The range check comes before indexing the eight-slot override table.
  if (kind < 1 || kind > 7) return {};
  const TShaderTextOverride& o = g_overrides[static_cast<std::size_t>(kind)];
  // The fragment and vertex texts each fall back to the built-in one on their own, so a test can
  // replace just one stage.
  TShaderTexts texts{o.Fragment.empty() ? FragmentProgramText(kind) : o.Fragment,
                     o.Vertex.empty() ? std::string(VertexProgramText(kind)) : o.Vertex};
  // The define is added after the override is applied, so an overridden kind 7 text also gets its
  // sixteen-sample build.
  if (kind == 7 && sixteenSamples) texts.Fragment = SixteenSampleVariant(texts.Fragment);
  return texts;
}

// Defines each kind's constructor: the uniform names go to TRectShader, and Create runs in the
// derived constructor, so its calls dispatch to TRectShader's overrides.
#define MORVANDELISK_RECT_SHADER_CTOR(name, kind, ...)                    \
  name::name(const TGLEntryPoints& gl) : TRectShader(gl, {__VA_ARGS__}) { \
    TShaderTexts texts = RectShaderTexts(kind);                           \
    Create(std::move(texts.Fragment), std::move(texts.Vertex));           \
  }
// Kind 3 also gets the four uniforms for its decibel and frequency ranges.
MORVANDELISK_RECT_SHADER_CTOR(TChannelOscilloscopesRectShader, 1, "uTexture", "uResolution", "uTime")
MORVANDELISK_RECT_SHADER_CTOR(TOscilloscopeRectShader, 2, "uTexture", "uResolution", "uTime")
MORVANDELISK_RECT_SHADER_CTOR(TSpectrumRectShader, 3, "uTexture", "uResolution", "uTime", "uMindB", "uMaxdB",
                              "uMinFrequency", "uMaxFrequency")
MORVANDELISK_RECT_SHADER_CTOR(TSignalAnalyzerRectShader, 4, "uTexture", "uResolution", "uTime")
MORVANDELISK_RECT_SHADER_CTOR(TSpectrogramRectShader, 5, "uTexture", "uResolution", "uTime")
MORVANDELISK_RECT_SHADER_CTOR(TPeakMeterRectShader, 6, "uTexture", "uResolution", "uTime")
#undef MORVANDELISK_RECT_SHADER_CTOR

TSDFFontTextViewRectShader::TSDFFontTextViewRectShader(const TGLEntryPoints& gl, bool sixteenSamples)
    : TRectShader(gl, {"uTexture", "uFontTexture", "uResolution", "uBufferSize", "uFontSize", "uThreshold"}) {
  TShaderTexts texts = RectShaderTexts(7, sixteenSamples);
  Create(std::move(texts.Fragment), std::move(texts.Vertex));
}

// Kind 7 always gets its one-sample build here. Unlike RectShaderTexts, an unknown kind throws
// instead of giving empty texts.
std::unique_ptr<TRectShader> CreateRectShader(const TGLEntryPoints& gl, std::int32_t kind) {
  switch (kind) {
    case 1: return std::make_unique<TChannelOscilloscopesRectShader>(gl);
    case 2: return std::make_unique<TOscilloscopeRectShader>(gl);
    case 3: return std::make_unique<TSpectrumRectShader>(gl);
    case 4: return std::make_unique<TSignalAnalyzerRectShader>(gl);
    case 5: return std::make_unique<TSpectrogramRectShader>(gl);
    case 6: return std::make_unique<TPeakMeterRectShader>(gl);
    case 7: return std::make_unique<TSDFFontTextViewRectShader>(gl, false);
    default: throw EShaderException("Unknown view kind");
  }
}

void OverrideShaderTexts(std::int32_t kind, std::string fragmentSource, std::string vertexSource) {
  // A kind outside 1 to 7 is ignored without any error.
  if (kind < 1 || kind > 7) return;
  g_overrides[static_cast<std::size_t>(kind)] = {std::move(fragmentSource), std::move(vertexSource)};
}

// Resets all eight slots, including the unused slot 0.
void ClearShaderTextOverrides() {
  for (TShaderTextOverride& o : g_overrides) o = {};
}

}  // namespace morvandelisk
