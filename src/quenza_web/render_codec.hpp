#pragma once
// The messages between the service and its render worker: a request (the
// job's image directory and its RenderParams) and a reply (RenderedPdf).
// Both walk their record's field list, so every field crosses.
#include <string>
#include <string_view>

#include "quenza_web/render_params.hpp"

namespace QuenzaWeb {

struct RenderRequest {
    std::string image_dir;
    RenderParams params;
};

std::string encode_request(const RenderParams& params, const std::string& image_dir);
// Throws std::runtime_error for a message cut short or too long.
RenderRequest decode_request(std::string_view message);

std::string encode_reply(const RenderedPdf& rendered);
// Throws std::runtime_error for a message cut short or too long.
RenderedPdf decode_reply(std::string_view message);

}  // namespace QuenzaWeb
