// The OpenGL entry points the views call, as one table. The audio library
// includes no Qt header: the widget that owns a GL context fills the table
// from that context's procedure lookup, and every GL call of the renderer and
// the shaders goes through it.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace morvandelisk {

// X(return type, name, parameter list). The name is the GL function without
// its "gl" prefix; the table member carries that name.
#define MORVANDELISK_GL_ENTRY_POINTS(X)                                                                            \
  X(void, Enable, (GLenum cap))                                                                                    \
  X(void, Disable, (GLenum cap))                                                                                   \
  X(GLenum, GetError, (void))                                                                                      \
  X(const GLubyte*, GetString, (GLenum name))                                                                      \
  X(void, GetIntegerv, (GLenum pname, GLint * data))                                                               \
  X(void, Finish, (void))                                                                                          \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))                                             \
  X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                                \
  X(void, ClearDepth, (GLdouble depth))                                                                            \
  X(void, Clear, (GLbitfield mask))                                                                                \
  X(void, StencilMask, (GLuint mask))                                                                              \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                                         \
  X(void, DepthMask, (GLboolean flag))                                                                             \
  X(void, Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                                   \
  X(void, TexEnvi, (GLenum target, GLenum pname, GLint param))                                                     \
  X(void, BlendEquation, (GLenum mode))                                                                            \
  X(void, BlendFuncSeparate, (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha))                     \
  X(void, PixelStorei, (GLenum pname, GLint param))                                                                \
  X(void, GenTextures, (GLsizei n, GLuint * textures))                                                             \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                                     \
  X(void, BindTexture, (GLenum target, GLuint texture))                                                            \
  X(void, ActiveTexture, (GLenum texture))                                                                         \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                               \
  X(void, TexImage2D,                                                                                              \
    (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, \
     GLenum type, const void* pixels))                                                                             \
  X(void, TexSubImage2D,                                                                                           \
    (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,       \
     GLenum type, const void* pixels))                                                                             \
  X(void, TexImage3D,                                                                                              \
    (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, \
     GLenum format, GLenum type, const void* pixels))                                                              \
  X(void, GenerateMipmap, (GLenum target))                                                                         \
  X(void, GenBuffers, (GLsizei n, GLuint * buffers))                                                               \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers))                                                       \
  X(void, BindBuffer, (GLenum target, GLuint buffer))                                                              \
  X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                            \
  X(void*, MapBuffer, (GLenum target, GLenum access))                                                              \
  X(GLboolean, UnmapBuffer, (GLenum target))                                                                       \
  X(GLuint, CreateShader, (GLenum type))                                                                           \
  X(void, DeleteShader, (GLuint shader))                                                                           \
  X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))          \
  X(void, CompileShader, (GLuint shader))                                                                          \
  X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                              \
  X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                  \
  X(GLuint, CreateProgram, (void))                                                                                 \
  X(void, DeleteProgram, (GLuint program))                                                                         \
  X(void, AttachShader, (GLuint program, GLuint shader))                                                           \
  X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                                  \
  X(void, LinkProgram, (GLuint program))                                                                           \
  X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params))                                            \
  X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                \
  X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                               \
  X(void, UseProgram, (GLuint program))                                                                            \
  X(void, Uniform1i, (GLint location, GLint v0))                                                                   \
  X(void, Uniform2i, (GLint location, GLint v0, GLint v1))                                                         \
  X(void, Uniform1f, (GLint location, GLfloat v0))                                                                 \
  X(void, Uniform2f, (GLint location, GLfloat v0, GLfloat v1))                                                     \
  X(void, EnableVertexAttribArray, (GLuint index))                                                                 \
  X(void, DisableVertexAttribArray, (GLuint index))                                                                \
  X(void, VertexAttribPointer,                                                                                     \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))            \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))

class TGLShareGroup;

struct TGLEntryPoints {
#define MORVANDELISK_GL_MEMBER(ret, name, params) ret(APIENTRY* name) params = nullptr;
  MORVANDELISK_GL_ENTRY_POINTS(MORVANDELISK_GL_MEMBER)
#undef MORVANDELISK_GL_MEMBER
  // The objects shared by every view drawing through this table (the
  // shell that fills the table owns them), or null: each renderer then
  // makes its own.
  TGLShareGroup* ShareGroup = nullptr;
};

// Looks every entry point up by its "gl" name. Returns the number of names
// the lookup could not resolve (0 = the table is complete); the members it
// could not resolve stay null.
using TGLProcLookup = void* (*)(const char* name, void* user);
int LoadGLEntryPoints(TGLEntryPoints& table, TGLProcLookup lookup, void* user);

// The first-paint check of a view: a complete table on a context that is not
// a core profile (the renderer's fixed-function state fails there) with a
// version of at least 3.0. Returns an empty string when the views can draw,
// else the reason.
struct TGLContextFacts {
  bool Valid = false;
  bool CoreProfile = false;
  int MajorVersion = 0;
  int MinorVersion = 0;
};
std::string CheckGLUsable(const TGLEntryPoints& table, const TGLContextFacts& facts);

}  // namespace morvandelisk
