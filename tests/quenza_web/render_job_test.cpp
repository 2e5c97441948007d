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
              "the renderer process was ended by signal 6");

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
