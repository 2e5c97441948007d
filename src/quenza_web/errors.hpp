#pragma once
// The service's own errors. The render endpoint maps each to one reply:
// ParamError 422, QueueFullError (and QueueShareError) 429,
// RenderTimeoutError, ServerResourcesError and ShuttingDownError 503; a
// render worker that died, and the system's own shortages (see below), 503
// as well, logged; anything else (Sorrel::Pdf::Error aside, which is the
// user's too: 422) is an internal failure, answered with a generic 500 and
// logged.
#include <cerrno>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace QuenzaWeb {

class ParamError : public std::runtime_error {
public:
    explicit ParamError(const std::string& message) : std::runtime_error(message) {}
};

class QueueFullError : public std::runtime_error {
public:
    QueueFullError() : std::runtime_error("the renderer is busy, try again shortly") {}

protected:
    explicit QueueFullError(const std::string& message) : std::runtime_error(message) {}
};

// The request gave its place in the full queue up to a newcomer of an
// address holding fewer places (QueueShares): its own address, holding
// `held` more, has its share for now. Answered as a full queue, with its
// own message.
class QueueShareError : public QueueFullError {
public:
    explicit QueueShareError(std::int32_t held)
        : QueueFullError("your address already has " + std::to_string(held) + (held == 1 ? " render" : " renders") +
                         " in the queue, its share for now; try again when one has finished") {}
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

inline ServerResourcesError no_temp_room_error() {
    return ServerResourcesError("the server has no room left for temporary files, try again later");
}

inline bool is_system_error(const std::exception& e, std::initializer_list<int> codes) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    if (!system || system->code().category() != std::generic_category()) return false;
    for (int code : codes)
        if (system->code().value() == code) return true;
    return false;
}

// The temporary directory (of a render, or of an upload) ran out of room or
// of file entries.
inline bool out_of_room(const std::exception& e) { return is_system_error(e, {ENOSPC, EDQUOT}); }

// The system could not give the service a thread, a process, memory or a
// descriptor just now (an address-space limit, a process limit, a full
// descriptor table): the service's trouble, and it may pass.
inline bool short_of_resources(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) || is_system_error(e, {EAGAIN, ENOMEM, EMFILE, ENFILE});
}

inline constexpr const char* SHORT_OF_RESOURCES_MESSAGE =
    "the server is short of memory or processes right now, try again later";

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
