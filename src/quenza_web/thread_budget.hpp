#pragma once
// How many handler threads the service starts. Each place of the render
// queue keeps a handler thread while its request waits, and its render job
// runs on a thread of its own; the framework has its own threads beside
// them. A large queue wants more than the process's limits may leave room
// for: the address space (ulimit -v), which every thread's stack takes from
// and which a render worker inherits, and the number of threads and
// processes of the user (ulimit -u), which the render workers, the log
// writer and the render jobs count against as well.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quenza_web/isolated.hpp"

namespace QuenzaWeb {

// Under an address-space limit every thread allocates from the C library's
// main arena (M_ARENA_MAX 1). Otherwise the library gives each thread that
// allocates while the others hold theirs an arena of its own, up to eight
// a core, and each reserves 64 MB of address space as it is made: a
// hundred handler threads reading documents took the whole limit, and
// allocations failed all over the service. Without a limit, reserved
// address space costs nothing and the arenas are left as they are. To be
// called before the process starts a thread.
void share_allocator_arena_under_address_limit();

// The address space one more thread reserves: its stack (the C library's
// default, which follows ulimit -s; with ulimit -s unlimited it is the
// library's own default, not the main thread's limit) and its guard page.
// Under an address-space limit its allocations reserve nothing more (see
// above).
std::size_t thread_reservation();

// Threads and processes the process may still start under the process
// limit (ulimit -u), which counts every thread and process of the user on
// the machine; none when there is no such limit or the process is exempt
// from it (the superuser).
std::optional<std::int64_t> task_room();

struct HandlerThreads {
    std::int32_t threads = 0;
    // For the operator when fewer are made than the queue would use.
    std::optional<std::string> warning;
};

// The handler threads for a queue of `max_queue` places: the framework's
// own (two a core, at least 16), and one for each place (up to 1,024), as
// many of those as the limits leave room for beside what a render may take
// (`limits`) and the service's other threads and processes.
HandlerThreads handler_threads(std::int32_t max_queue, const IsolationLimits& limits);

}  // namespace QuenzaWeb
