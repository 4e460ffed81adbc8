/*
 * Ties a texture to one handle at a time: a move passes the store pointer and id on and nulls the
 * source, so that only the handle left holding them releases the texture.
 */
#include "screen/texture.hpp"

#include <utility>

namespace velmarion::screen {

// Only a pointer to `store` is kept, so the store must outlive the handle.
TextureHandle::TextureHandle(TextureStore& store, ImTextureID id, std::string name,
                             std::uint32_t width, std::uint32_t height)
    : store_(&store), id_(id), name_(std::move(name)), width_(width), height_(height) {}

TextureHandle::TextureHandle(TextureHandle&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      id_(std::exchange(other.id_, nullptr)),
      name_(std::move(other.name_)),
      width_(other.width_),
      height_(other.height_) {}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
  if (this != &other) {
    // The old texture goes back while `store_` still names the store it came from.
    release();
    store_ = std::exchange(other.store_, nullptr);
    id_ = std::exchange(other.id_, nullptr);
    name_ = std::move(other.name_);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

TextureHandle::~TextureHandle() { release(); }

void TextureHandle::release() {
  if (store_ != nullptr) store_->release(id_);
  store_ = nullptr;
  id_ = nullptr;
}

void TextureHandle::draw(ImDrawList& painter, ImVec2 min, ImVec2 max) const {
  if (store_ == nullptr) return;
  ImDrawCallback premultiplied = store_->premultiplied_blending();
  // Callbacks run in order with the draw commands, so the switch covers this image and the reset
  // restores blending for what follows.
  if (premultiplied != nullptr) painter.AddCallback(premultiplied, nullptr);
  painter.AddImage(id_, min, max);
  if (premultiplied != nullptr) painter.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace velmarion::screen
