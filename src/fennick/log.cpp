#include "fennick/log.hpp"

#include <cxxabi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <typeinfo>

#include "fennick/exception_page.hpp"
#include "fennick/exceptions.hpp"
#include "fennick/trace.hpp"

namespace Fennick::Log {
namespace {

std::atomic<bool> enabled{true};

const char* label(Severity s) {
    switch (s) {
        case Severity::Trace:
            return "TRACE";
        case Severity::Debug:
            return "DEBUG";
        case Severity::Info:
            return "INFO";
        case Severity::Notice:
            return "NOTICE";
        case Severity::Warn:
            return "WARN";
        case Severity::Error:
            return "ERROR";
        case Severity::Fatal:
            return "FATAL";
    }
    return "INFO";
}

void describe(std::string& out, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out += e.what();
        out += " (";
        out += class_name(e);
        out += ")\n";
        for (const auto& frame : Trace::lines_for(&e)) {
            if (!Backtracer::runtime_line_filter(frame)) continue;
            out += "  from ";
            out += frame;
            out += '\n';
        }
        if (auto* base = dynamic_cast<const Exceptions::Base*>(&e); base && base->cause()) {
            out += "Caused by: ";
            describe(out, base->cause());
        }
    } catch (...) {
        out += "unknown error\n";
    }
}

}  // namespace

std::string format(Severity severity, std::string_view source, std::string_view message, std::exception_ptr error) {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = time_point_cast<seconds>(now);
    auto micros = duration_cast<microseconds>(now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    char sev[16];
    std::snprintf(sev, sizeof sev, "%6s", label(severity));
    std::string line = std::string(stamp) + " " + sev + " - ";
    if (!source.empty()) {
        line += source;
        line += ": ";
    }
    line += message;
    if (error) {
        line += '\n';
        describe(line, error);
        if (!line.empty() && line.back() == '\n') line.pop_back();
    }
    return line;
}

namespace {

// Lines wait in a queue of kQueueSize for one writer thread, so that request
// threads do not wait for standard output; a full queue makes the logging
// thread wait for room. The queue lives as long as the process (it is never
// destroyed, so the writer may still wait on it while the program exits).
constexpr std::size_t kQueueSize = 2048;

struct Queue {
    std::mutex mutex;
    std::condition_variable has_lines;
    std::condition_variable has_room;
    std::condition_variable drained;
    std::deque<std::string> lines;
    bool writing = false;
    // No writer thread could be made (a process limit, ulimit -u, that the
    // program's other threads took up): each line is written by the thread
    // that logs it, rather than the logging failing.
    bool direct = false;

    Queue() {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            direct = true;
        }
        std::atexit([] { flush(); });
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            has_lines.wait(lock, [this] { return !lines.empty(); });
            std::string batch, single;
            try {
                while (!lines.empty()) {
                    batch += lines.front();
                    lines.pop_front();
                }
            } catch (const std::bad_alloc&) {
                // Short of memory: what fitted goes now, else the first
                // line as it is (moved, not copied); the rest next time.
                if (batch.empty()) {
                    single = std::move(lines.front());
                    lines.pop_front();
                }
            }
            writing = true;
            has_room.notify_all();
            lock.unlock();
            std::fwrite(batch.data(), 1, batch.size(), stdout);
            std::fwrite(single.data(), 1, single.size(), stdout);
            std::fflush(stdout);
            lock.lock();
            writing = false;
            if (lines.empty()) drained.notify_all();
        }
    }
};

Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

}  // namespace

void write(Severity severity, std::string_view source, std::string_view message, std::exception_ptr error) {
    if (!enabled.load()) return;
    // A line that cannot be made for want of memory is left out: logging
    // is done on the way out of failures, which it must not turn into a
    // failure of its own (an exception escaping a handler's thread ends the
    // program).
    try {
        std::string line = format(severity, source, message, error);
        line += '\n';
        auto& q = queue();
        std::unique_lock<std::mutex> lock(q.mutex);
        if (q.direct) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            return;
        }
        q.has_room.wait(lock, [&q] { return q.lines.size() < kQueueSize; });
        q.lines.push_back(std::move(line));
        q.has_lines.notify_one();
    } catch (const std::bad_alloc&) {
    }
}

void flush() {
    auto& q = queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.drained.wait_for(lock, std::chrono::seconds(5), [&q] { return q.lines.empty() && !q.writing; });
}

void set_enabled(bool on) { enabled.store(on); }

std::string class_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : mangled;
}

}  // namespace Fennick::Log
