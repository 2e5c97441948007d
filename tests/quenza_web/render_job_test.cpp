#include "quenza_web/render_job.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "print/errors.hpp"
#include "quenza_web/isolated.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether process `pid` ends (or is left a zombie) within a minute.
bool has_died(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        if (!std::getline(stat, fields)) return true;
        const auto close = fields.rfind(')');
        if (close != std::string::npos && fields.compare(close, 4, ") Z ") == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}
using QuenzaWeb::JobResult;
using QuenzaWeb::RenderedPdf;
using QuenzaWeb::RenderParams;
using QuenzaWeb::ResultChannel;

TEST(HeadingList, ReadsLinesFieldsAndTitles) {
    const std::string text =
        "1\t1\t1\tIntro\xC2\xAD"
        "duction\n2\t2\t3\tA\tB\r\n3\t1\n\n4\t3\t0\tLast";
    const std::vector<Sorrel::Pdf::HeadingEntry> expected = {
        {1, 1, 1, "Introduction"}, {2, 2, 3, "A\tB"}, {4, 3, 0, "Last"}};
    EXPECT_EQ(QuenzaWeb::parse_heading_list(text), expected);
    EXPECT_TRUE(QuenzaWeb::parse_heading_list("").empty());
    try {
        QuenzaWeb::parse_heading_list("1\tx\t1\tT\n");
        ADD_FAILURE() << "a field that is not a number was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'x'"), std::string::npos) << e.what();
    }
}

TEST(ExplicitOption, BlankAndAutoMeanNone) {
    EXPECT_EQ(QuenzaWeb::explicit_option(std::nullopt), std::nullopt);
    EXPECT_EQ(QuenzaWeb::explicit_option(std::string("   ")), std::nullopt);
    EXPECT_EQ(QuenzaWeb::explicit_option(std::string(" AUTO ")), std::nullopt);
    EXPECT_EQ(QuenzaWeb::explicit_option(std::string(" github ")), "github");
}

// Runs one job to its end and returns what it sent.
JobResult run_job(QuenzaWeb::RenderService& service, std::chrono::milliseconds limit = 20000ms) {
    auto channel = std::make_shared<ResultChannel>(std::chrono::steady_clock::now() + limit);
    QuenzaWeb::run_render_job(service, RenderParams{}, channel);
    auto message = channel->receive();
    if (!message) throw std::logic_error("the job sent nothing");
    return std::move(*message);
}

template <typename E>
std::string error_message(const JobResult& r) {
    try {
        if (r.error) std::rethrow_exception(r.error);
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        return "wrong error";
    }
    return "no error";
}

TEST(RenderJob, DeliversTheBytesAndRemovesItsImageDirectory) {
    for (bool isolate : {true, false}) {
        QuenzaWeb::RenderService service;
        service.isolate = isolate;
        // The step writes a prepared image and reports its directory.
        service.step = [](const RenderParams&, const std::string& dir) {
            std::ofstream(dir + "/img0.png") << "png";
            return RenderedPdf{dir, 1, "1\t1\t1\tTitle\n"};
        };
        JobResult r = run_job(service);
        ASSERT_FALSE(r.error) << error_message<std::exception>(r);
        EXPECT_TRUE(r.pdf.find("quenza-imgs-") != std::string::npos) << r.pdf;
        EXPECT_FALSE(fs::exists(r.pdf)) << "left behind: " << r.pdf;
        EXPECT_GE(r.seconds, 0.0);
        EXPECT_EQ(service.last_render_seconds.load(), r.seconds);
    }
}

TEST(RenderJob, LargeOutputCrossesFromTheChildIntact) {
    QuenzaWeb::RenderService service;
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    service.step = [&](const RenderParams&, const std::string&) { return RenderedPdf{big, 7, ""}; };
    JobResult r = run_job(service);
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.pdf == big);
}

// A job of a fresh service whose render step is `step`.
JobResult job_with(QuenzaWeb::RenderStep step) {
    QuenzaWeb::RenderService service;
    service.step = std::move(step);
    return run_job(service);
}

TEST(RenderJob, ErrorsComeBackByKind) {
    auto pdf_error = [](const RenderParams&, const std::string&) -> RenderedPdf {
        throw Sorrel::Pdf::Error("html parse failed");
    };
    EXPECT_EQ(error_message<Sorrel::Pdf::Error>(job_with(pdf_error)), "html parse failed");

    JobResult r =
        job_with([](const RenderParams&, const std::string&) -> RenderedPdf { throw std::out_of_range("index 9"); });
    try {
        std::rethrow_exception(r.error);
    } catch (const QuenzaWeb::IsolatedError& e) {
        EXPECT_EQ(e.kind(), "std::out_of_range");
        EXPECT_STREQ(e.what(), "index 9");
    }

    EXPECT_EQ(error_message<std::runtime_error>(
                  job_with([](const RenderParams&, const std::string&) -> RenderedPdf { std::abort(); })),
              "the renderer process ended without a reply");

    EXPECT_EQ(error_message<std::runtime_error>(job_with([](const RenderParams&, const std::string&) {
                  return RenderedPdf{"%PDF", 1, "1\tone\t1\tT\n"};
              })),
              "invalid heading list field 'one'");
}

TEST(RenderJob, TheWorkerServesJobAfterJobAndIsReplacedAfterAFailure) {
    QuenzaWeb::RenderService service;
    service.step = [](const RenderParams& p, const std::string&) -> RenderedPdf {
        if (p.markdown == "crash") std::abort();
        if (p.markdown == "mistake") throw Sorrel::Pdf::Error("bad margin");
        return RenderedPdf{std::to_string(::getpid()), 1, ""};
    };
    auto job = [&](const char* markdown) {
        RenderParams p;
        p.markdown = markdown;
        auto channel = std::make_shared<ResultChannel>(std::chrono::steady_clock::now() + 20s);
        // Each job in a thread of its own, as the endpoint starts them.
        std::thread([&] { QuenzaWeb::run_render_job(service, p, channel); }).join();
        return std::move(*channel->receive());
    };
    const std::string first = job("a").pdf;
    EXPECT_NE(first, std::to_string(::getpid()));  // rendered in another process
    EXPECT_EQ(job("b").pdf, first);                // the same worker, kept warm
    EXPECT_TRUE(job("mistake").error);
    EXPECT_EQ(job("c").pdf, first);  // a user's mistake keeps it
    EXPECT_TRUE(job("crash").error);
    const std::string next = job("d").pdf;
    EXPECT_FALSE(next.empty());
    EXPECT_NE(next, first);  // a fresh worker after the crash
    // A worker killed from outside while idle is replaced unnoticed.
    ::kill(std::stoi(next), SIGKILL);
    ASSERT_TRUE(has_died(std::stoi(next)));
    JobResult after = job("e");
    EXPECT_FALSE(after.error);
    EXPECT_NE(after.pdf, next);
}

TEST(RenderJob, ARenderPastItsDeadlineIsStoppedAndFreesTheLock) {
    QuenzaWeb::RenderService service;
    service.step = [](const RenderParams& p, const std::string&) -> RenderedPdf {
        if (p.markdown == "hostile")
            for (;;) std::this_thread::sleep_for(1s);
        return RenderedPdf{"%PDF-ok", 1, ""};
    };
    RenderParams hostile;
    hostile.markdown = "hostile";
    auto first = std::make_shared<ResultChannel>(std::chrono::steady_clock::now() + 300ms);
    std::thread job([&] { QuenzaWeb::run_render_job(service, hostile, first); });
    // The request gives up at its deadline; the job's own report of the
    // stopped render may just beat the receiver's wake-up, and then it is an
    // error, never a PDF.
    auto got = first->receive();
    EXPECT_TRUE(!got || got->error);
    // The next job gets the lock and renders, rather than timing out too.
    JobResult second = run_job(service, 20000ms);
    job.join();
    ASSERT_FALSE(second.error) << error_message<std::exception>(second);
    EXPECT_EQ(second.pdf, "%PDF-ok");
}

TEST(ResultChannel, StopsWaitingWhenTheCallerGivesUp) {
    const auto later = std::chrono::steady_clock::now() + 20s;
    ResultChannel left(later);
    int asked = 0;
    EXPECT_FALSE(left.receive([&] { return ++asked == 3; }, 1ms));
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(left.given_up());
    EXPECT_TRUE(left.abandoned());  // a job that has not started yet skips its work

    ResultChannel late(std::chrono::steady_clock::now() + 30ms);
    EXPECT_FALSE(late.receive([] { return false; }, 5ms));
    EXPECT_FALSE(late.given_up());  // the time ran out: not the same as a client that left
    EXPECT_TRUE(late.abandoned());

    ResultChannel done(later);
    done.send(JobResult{"%PDF", 0.1, nullptr});
    auto got = done.receive([] { return true; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pdf, "%PDF");
    EXPECT_FALSE(done.abandoned());
}

// Nobody waits for the work any more: the worker is killed at once rather
// than at the deadline, and a fresh one serves the next call.
TEST(Worker, ACancelledCallStopsTheWorker) {
    QuenzaWeb::Worker worker([](const std::string& request) {
        if (request == "endless")
            for (;;) std::this_thread::sleep_for(1s);
        return "reply to " + request;
    });
    std::atomic<bool> cancel{false};
    std::thread leave([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    EXPECT_THROW(worker.call("endless", std::chrono::steady_clock::now() + 60s, [&] { return cancel.load(); }),
                 QuenzaWeb::IsolatedCancelled);
    leave.join();
    EXPECT_EQ(worker.pid(), -1);
    EXPECT_EQ(worker.call("next", std::chrono::steady_clock::now() + 20s), "reply to next");
}

// Waits (bounded) until `done` says so; false when it never did.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A worker out of memory is answered as such, whatever the work made of
// the failed allocation (the PDF engine reports it as a parse error), and a
// fresh worker serves the next call; so does one that kept too much memory.
TEST(Worker, OutOfMemoryAndBloatedWorkersAreReplaced) {
    QuenzaWeb::IsolationLimits limits;
    limits.max_memory = std::size_t(256) << 20;
    limits.max_resident = std::size_t(64) << 20;
    static std::vector<char> kept;
    QuenzaWeb::Worker worker(
        [](const std::string& request) {
            if (request == "huge") return std::string(std::size_t(1) << 30, 'x');
            if (request == "swallowed") {
                try {
                    return std::string(std::size_t(1) << 30, 'x');
                } catch (const std::exception& e) {
                    throw Sorrel::Pdf::Error(std::string("html parse failed: ") + e.what());
                }
            }
            if (request == "bloat") kept.assign(std::size_t(128) << 20, 'x');
            return std::to_string(::getpid());
        },
        limits);
    const auto later = [] { return std::chrono::steady_clock::now() + 20s; };
    const std::string first = worker.call("pid", later());
    EXPECT_EQ(worker.call("pid", later()), first);
    for (const char* request : {"huge", "swallowed"}) {
        const std::string before = worker.call("pid", later());
        EXPECT_THROW(worker.call(request, later()), QuenzaWeb::IsolatedOutOfMemory) << request;
        EXPECT_NE(worker.call("pid", later()), before) << request;
    }
    const std::string bloated = worker.call("bloat", later());
    EXPECT_NE(worker.call("pid", later()), bloated);
}

// The programs a worker started (image converters, in a process group of
// their own) die with it when its call is cancelled, and everything goes
// when the worker is shut down.
TEST(Worker, ProgramsOfAStoppedWorkerGoWithIt) {
    const fs::path dir = fs::temp_directory_path() / ("qw-worker-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path cleaned = dir / "cleaned";
    QuenzaWeb::Worker worker(
        [dir](const std::string& request) {
            const pid_t program = ::fork();
            if (program == 0) {
                ::setpgid(0, 0);
                ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            std::ofstream(dir / request) << program;
            for (;;) std::this_thread::sleep_for(1s);
            return std::string();
        },
        {}, [cleaned] { std::ofstream(cleaned) << "yes"; });
    const auto program_of = [&](const char* request) {
        std::string pid;
        eventually([&] {
            std::ifstream(dir / request) >> pid;
            return !pid.empty();
        });
        return pid.empty() ? -1 : std::stoi(pid);
    };
    std::atomic<bool> cancel{false};
    std::thread leave([&] {
        program_of("first");
        cancel = true;
    });
    EXPECT_THROW(worker.call("first", std::chrono::steady_clock::now() + 60s, [&] { return cancel.load(); }),
                 QuenzaWeb::IsolatedCancelled);
    leave.join();
    const pid_t first = program_of("first");
    ASSERT_GT(first, 0);
    EXPECT_TRUE(eventually([&] { return process_gone(first); })) << "the converter outlived its worker";

    std::thread stop([&] {
        program_of("second");
        worker.shut_down();
    });
    EXPECT_ANY_THROW(worker.call("second", std::chrono::steady_clock::now() + 60s));
    stop.join();
    const pid_t second = program_of("second");
    ASSERT_GT(second, 0);
    EXPECT_TRUE(process_gone(second));  // shut_down returns once everything has ended
    EXPECT_TRUE(fs::exists(cleaned));
    fs::remove_all(dir);
}

// The render lock goes to one client's waiters in the order they came; one
// that gives up leaves the line.
TEST(FairLock, FirstComeFirstServedWithinOneClient) {
    QuenzaWeb::FairLock lock;
    lock.lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<bool> leave{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&, i] {
            const bool quitter = i == 2;
            if (!lock.lock_until(
                    "192.0.2.1", std::chrono::steady_clock::now() + 60s, [&] { return quitter && leave.load(); }, 1ms))
                return;
            {
                std::lock_guard g(order_mutex);
                order.push_back(i);
            }
            lock.unlock();
        });
        // The next one comes only once this one waits in line.
        while (lock.waiting() <= static_cast<std::size_t>(i)) std::this_thread::yield();
    }
    leave = true;
    while (lock.waiting() > 5) std::this_thread::yield();  // the quitter has left the line
    lock.unlock();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST(RenderJob, AJobWhoseRequestGaveUpIsSkipped) {
    QuenzaWeb::RenderService service;
    service.isolate = false;
    std::atomic<int> renders{0};
    service.step = [&](const RenderParams&, const std::string&) {
        ++renders;
        return RenderedPdf{"%PDF", 1, ""};
    };
    auto late = std::make_shared<ResultChannel>(std::chrono::steady_clock::now() - 1ms);
    EXPECT_FALSE(late->receive());
    QuenzaWeb::run_render_job(service, RenderParams{}, late);
    EXPECT_EQ(renders.load(), 0);
    EXPECT_TRUE(service.render_lock.try_lock());
    service.render_lock.unlock();
}

TEST(RenderJob, RendersOneAtATime) {
    QuenzaWeb::RenderService service;
    service.isolate = false;
    std::atomic<int> running{0}, most{0};
    service.step = [&](const RenderParams&, const std::string&) {
        int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(20ms);
        --running;
        return RenderedPdf{"%PDF", 1, ""};
    };
    std::vector<std::thread> jobs;
    std::vector<JobResult> results(4);
    for (int i = 0; i < 4; ++i) jobs.emplace_back([&, i] { results[i] = run_job(service); });
    for (auto& j : jobs) j.join();
    EXPECT_EQ(most.load(), 1);
    for (const auto& r : results) EXPECT_EQ(r.pdf, "%PDF");
}

TEST(RenderJob, MissingTempDirectoryFailsAndReleasesTheLock) {
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent-quenza-tmp", 1);
    QuenzaWeb::RenderService service;
    service.step = [](const RenderParams&, const std::string&) { return RenderedPdf{"%PDF", 1, ""}; };
    JobResult r = run_job(service);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_NE(error_message<std::system_error>(r).find("Unable to create directory"), std::string::npos);
    EXPECT_TRUE(service.render_lock.try_lock());
    service.render_lock.unlock();
}

}  // namespace
