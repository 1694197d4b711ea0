// The part of the OpenGL API the renderer and the atlas use, declared here so
// that portable code needs no platform header. Version 1.1 functions are
// linked directly; every later entry point is looked up by name at each call.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define VITREA_GLAPI __stdcall
#else
#define VITREA_GLAPI
#endif

typedef unsigned int GLenum;
typedef unsigned int GLuint;
typedef int GLint;
typedef int GLsizei;
typedef short GLshort;
typedef float GLfloat;
typedef char GLchar;
typedef unsigned int GLbitfield;
typedef void GLvoid;

enum : GLenum {
    GL_TEXTURE_2D = 0x0DE1,
    GL_TEXTURE_MAG_FILTER = 0x2800,
    GL_TEXTURE_MIN_FILTER = 0x2801,
    GL_NEAREST = 0x2600,
    GL_LINEAR = 0x2601,
    GL_RGBA = 0x1908,
    GL_FLOAT = 0x1406,
    GL_UNSIGNED_BYTE = 0x1401,
    GL_RGBA32F = 0x8814,
    GL_TEXTURE0 = 0x84C0,
    GL_TEXTURE1 = 0x84C1,
    GL_FRAGMENT_SHADER = 0x8B30,
    GL_OBJECT_COMPILE_STATUS_ARB = 0x8B81,
    GL_FRAMEBUFFER = 0x8D40,
    GL_COLOR_ATTACHMENT0 = 0x8CE0,
    GL_COLOR_BUFFER_BIT = 0x00004000,
    GL_RGB = 0x1907,
    GL_RENDERER = 0x1F01,
    GL_SCISSOR_TEST = 0x0C11,
};

extern "C" {
void VITREA_GLAPI glGenTextures(GLsizei n, GLuint* textures);
void VITREA_GLAPI glBindTexture(GLenum target, GLuint texture);
void VITREA_GLAPI glTexParameteri(GLenum target, GLenum pname, GLint param);
void VITREA_GLAPI glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width,
                               GLsizei height, GLint border, GLenum format, GLenum type,
                               const GLvoid* pixels);
void VITREA_GLAPI glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                  GLsizei height, GLenum format, GLenum type, const GLvoid* pixels);
const unsigned char* VITREA_GLAPI glGetString(GLenum name);
void VITREA_GLAPI glEnable(GLenum cap);
void VITREA_GLAPI glDisable(GLenum cap);
void VITREA_GLAPI glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void VITREA_GLAPI glFinish();
void VITREA_GLAPI glRects(GLshort x1, GLshort y1, GLshort x2, GLshort y2);
void VITREA_GLAPI glClear(GLbitfield mask);
}

// Signatures of the entry points looked up by name; glProc(name) resolves one.
typedef GLuint(VITREA_GLAPI* glCreateProgramProc)();
typedef GLuint(VITREA_GLAPI* glCreateShaderProc)(GLenum type);
typedef void(VITREA_GLAPI* glShaderSourceProc)(GLuint shader, GLsizei count,
                                               const GLchar* const* string, const GLint* length);
typedef void(VITREA_GLAPI* glCompileShaderProc)(GLuint shader);
typedef void(VITREA_GLAPI* glAttachShaderProc)(GLuint program, GLuint shader);
typedef void(VITREA_GLAPI* glGetObjectParameterivARBProc)(GLuint object, GLenum pname,
                                                          GLint* params);
typedef void(VITREA_GLAPI* glGetInfoLogARBProc)(GLuint object, GLsizei maxLength,
                                                GLsizei* length, GLchar* infoLog);
typedef void(VITREA_GLAPI* glLinkProgramProc)(GLuint program);
typedef void(VITREA_GLAPI* glGenFramebuffersProc)(GLsizei n, GLuint* framebuffers);
typedef void(VITREA_GLAPI* glBindFramebufferProc)(GLenum target, GLuint framebuffer);
typedef void(VITREA_GLAPI* glFramebufferTexture2DProc)(GLenum target, GLenum attachment,
                                                       GLenum textarget, GLuint texture,
                                                       GLint level);
typedef void(VITREA_GLAPI* glUseProgramProc)(GLuint program);
typedef GLint(VITREA_GLAPI* glGetUniformLocationProc)(GLuint program, const GLchar* name);
typedef void(VITREA_GLAPI* glUniform3fProc)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2);
typedef void(VITREA_GLAPI* glUniform1iProc)(GLint location, GLint v0);
typedef void(VITREA_GLAPI* glActiveTextureProc)(GLenum texture);

#include "platform.h"

// Resolves an entry point by name, every time it is used: nothing is cached.
#define glProc(name) (reinterpret_cast<name##Proc>(glProcAddress(#name)))

// The names of every entry point above that is looked up with glProc.
enum { GL_ENTRY_POINT_COUNT = 16 };
extern const char* const glEntryPointNames[GL_ENTRY_POINT_COUNT];
// Nonzero when the current context resolves every one of them. A context of
// an older OpenGL (1.1, as Windows' GDI renderer offers) lacks some, and the
// first call through a missing one would jump to null.
int glEntryPointsResolve();
