#pragma once
// The service's own errors. The render endpoint maps each to one reply:
// ParamError 422, QueueFullError 429, RenderTimeoutError, ServerResourcesError
// and ShuttingDownError 503; anything else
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

// The server lacks what a render needs (memory, room for temporary files):
// 503 with Retry-After, since it is neither the user's mistake nor lasting.
class ServerResourcesError : public std::runtime_error {
public:
    explicit ServerResourcesError(const std::string& message) : std::runtime_error(message) {}
};

// The service is stopping: a request still waiting for its render is
// answered rather than cut off.
class ShuttingDownError : public std::runtime_error {
public:
    ShuttingDownError() : std::runtime_error("the service is restarting, try again in a moment") {}
};

// A setting the service cannot start with.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace QuenzaWeb
