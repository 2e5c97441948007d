#pragma once
// The service's own errors. The render endpoint maps each to one reply:
// ParamError 422, QueueFullError 429, RenderTimeoutError 503; anything else
// (Sorrel::Pdf::Error aside, which is the user's too: 422) is an internal
// failure, answered with a generic 500 and logged.
#include <stdexcept>
#include <string>

namespace QuenzaWeb {

class ParamError : public std::runtime_error {
public:
    explicit ParamError(const std::string& message) : std::runtime_error(message) {}
};

class QueueFullError : public std::runtime_error {
public:
    QueueFullError() : std::runtime_error("the renderer is busy, try again shortly") {}
};

class RenderTimeoutError : public std::runtime_error {
public:
    explicit RenderTimeoutError(const std::string& message) : std::runtime_error(message) {}
};

// A setting the service cannot start with.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace QuenzaWeb
