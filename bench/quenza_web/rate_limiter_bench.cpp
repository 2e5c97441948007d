// The rate limiter under a flood of fresh client addresses: each request
// comes from an address not seen before, all within one window, so nothing
// expires and the table fills up to its cap again and again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "quenza_web/rate_limiter.hpp"

namespace {

using Clock = QuenzaWeb::RateLimiter::Clock;

void BM_FloodOfFreshAddresses(benchmark::State& state) {
    const auto cap = static_cast<std::size_t>(state.range(0));
    Clock::time_point now{std::chrono::hours(24 * 365 * 50)};
    QuenzaWeb::RateLimiter limiter(30, std::chrono::seconds(60), cap, [&now] { return now; });
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < 4 * cap; ++i) addresses.push_back("10." + std::to_string(i));
    std::size_t next = 0;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.allow(addresses[next]));
        if (++next == addresses.size()) next = 0;
    }
}
BENCHMARK(BM_FloodOfFreshAddresses)->Arg(1024)->Arg(16384);

// One busy address beside a steady table of a few hundred others whose
// windows keep reopening.
void BM_SteadyClients(benchmark::State& state) {
    Clock::time_point now{std::chrono::hours(24 * 365 * 50)};
    QuenzaWeb::RateLimiter limiter(1000000, std::chrono::seconds(60), 16384, [&now] { return now; });
    std::vector<std::string> addresses;
    for (int i = 0; i < 300; ++i) addresses.push_back("10.0." + std::to_string(i));
    std::size_t next = 0;
    for (auto _ : state) {
        now += std::chrono::milliseconds(7);
        benchmark::DoNotOptimize(limiter.allow(addresses[next]));
        if (++next == addresses.size()) next = 0;
    }
}
BENCHMARK(BM_SteadyClients);

}  // namespace

BENCHMARK_MAIN();
