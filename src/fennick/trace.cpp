#include "fennick/trace.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include <boost/stacktrace.hpp>

namespace Fennick::Trace {
namespace {

constexpr std::size_t kSlots = 64;  // throws remembered, newest replacing oldest
constexpr std::size_t kDepth = 64;  // frames kept per throw

struct Record {
    const void* object = nullptr;
    boost::stacktrace::stacktrace stack{0, 0};
};

struct Ring {
    std::mutex mutex;
    std::array<Record, kSlots> records;
    std::size_t next = 0;
};

Ring& ring() {
    static Ring r;
    return r;
}

thread_local bool recording = false;
std::atomic<bool> enabled{true};

}  // namespace

void set_enabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

void record(const void* object) {
    if (recording || !enabled.load(std::memory_order_relaxed)) return;  // or a throw inside the capture itself
    recording = true;
    try {
        boost::stacktrace::stacktrace stack(0, kDepth);  // the hook's own frames are filtered when shown
        auto& r = ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.records[r.next] = Record{object, std::move(stack)};
        r.next = (r.next + 1) % kSlots;
    } catch (...) {}
    recording = false;
}

extern const bool hook_linked;

std::vector<std::string> lines_for(const void* object) {
    if (!hook_linked) return {};
    boost::stacktrace::stacktrace stack{0, 0};
    {
        auto& r = ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Newest first: a later error may sit where an earlier one was.
        for (std::size_t i = 1; i <= kSlots && object; ++i) {
            const auto& rec = r.records[(r.next + kSlots - i) % kSlots];
            if (rec.object == object) {
                stack = rec.stack;
                break;
            }
        }
    }
    std::vector<std::string> lines;
    for (const auto& frame : stack) {
        std::string name = frame.name();
        if (name.empty()) name = "??";
        std::string file = frame.source_file();
        std::size_t line = frame.source_line();
        if (!file.empty() && file.find(':') == std::string::npos && line > 0)
            lines.push_back(file + ":" + std::to_string(line) + " in '" + name + "'");
        else
            lines.push_back(name);
    }
    return lines;
}

}  // namespace Fennick::Trace
