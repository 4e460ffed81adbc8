/*
 * Creates and deletes OpenGL textures for the interface, passing each texture's GL name around as
 * an ImTextureID. The calls need a current context.
 */
#include "shell/gl_texture_store.hpp"

#include <cstdint>

#include "shell/opengl.hpp"

namespace velmarion {

ImTextureID GlTextureStore::create(std::string_view, const screen::ColorImage& image) {
  GLint previous = 0;
  // The caller's 2D binding is saved here and put back after the upload.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Only level 0 is uploaded, so sampling must not expect further mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // RGBA rows are multiples of 4 bytes, so this alignment adds no padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.premultiplied_rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

void GlTextureStore::release(ImTextureID id) {
  GLuint texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
  glDeleteTextures(1, &texture);
}

ImDrawCallback GlTextureStore::premultiplied_blending() const {
  return [](const ImDrawList*, const ImDrawCmd*) {
    // Colours already carry their alpha, so the source factor is one; multiplying again would
    // darken translucent edges.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  };
}

}  // namespace velmarion
