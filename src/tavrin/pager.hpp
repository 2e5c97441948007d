#pragma once
// Long output through the user's pager.
#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

// Lines of a text: pieces between line feeds, a final piece without a line
// feed counting, a final line feed adding no empty line.
std::size_t count_lines(std::string_view text);

// The shell command for a PAGER value: the value alone when it holds a
// space, else the value followed by ' "${@}"'.
std::string pager_command(std::string_view pager);

// Whether a command's program word runs less: looked up on `search_path`
// (a PATH value) when it holds no slash, with symbolic links followed
// (Debian's "pager" is less behind two of them).
bool runs_less(std::string_view program, std::string_view search_path);

// pager_command, with "-R" after the program when the program is less: the
// text is coloured, and less shows raw escape codes unless told to pass
// them through. Its command line is read after LESS, so this holds whatever
// LESS says, and the user's own options (in LESS or in PAGER) stay.
std::string pager_command_line(std::string_view pager, std::string_view search_path);

// The pager's environment: the given one, with "LESS=R" added when it has
// no LESS (so less passes colours through).
std::vector<std::string> pager_environment(char** env);

// The pager, "/bin/sh -c <command> sh", fed through a pipe. SIGPIPE is
// ignored while it lives, so a pager that quits early shows as a write
// that fails, not as the end of the program; so are SIGINT and SIGQUIT,
// which the terminal sends the pager too: an interrupt is the pager's to
// handle (less stops a search), and were the program to end, the pager
// would be left reading the terminal beside the shell. Quitting the pager
// ends the program.
class Pager {
public:
    // Throws ProcessError when the shell cannot be started.
    explicit Pager(const std::string& pager);
    // Closes the pipe and waits for the pager, so the terminal is the
    // user's again before anything else is written there.
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // False once the pager no longer reads (it quit, or never ran); nothing
    // more is written to it then.
    bool write(std::string_view text);
    // Closes the pipe and waits for the pager to end. Returns false when it
    // did not show the text: it exited with a status other than 0, or it
    // took nothing before the pipe broke. A pager that quits early, or is
    // ended by a signal (the user interrupted it), has shown what the user
    // wanted.
    bool finish();

private:
    struct sigaction saved_pipe_action_ {};
    struct sigaction saved_interrupt_action_ {};
    struct sigaction saved_quit_action_ {};
    void restore_signals();
    int fd_ = -1;
    pid_t pid_ = -1;
    bool taken_ = false;  // some text went into the pipe
    bool broken_ = false;
    bool shown_ = true;
};

// Thrown out of PagedOutput::write when the user quit the pager before the
// text was complete: the rest need not be made.
struct PagerQuit {};

// tavrin's output when a pager may show it: the text is held while it fits
// the terminal's rows; once it has more lines the pager is started, given
// what was held and then every later piece as it comes, so a long document
// is never held whole. A text that ends within the rows, or that a pager
// that failed did not show, goes to `direct` (standard output) instead.
class PagedOutput {
public:
    using Direct = std::function<void(std::string_view)>;
    PagedOutput(std::string pager, std::size_t rows, Direct direct);

    // Throws PagerQuit once the pager has ended before the text did.
    void write(std::string_view piece);
    // Writes what is still held, or waits for the pager; a text written
    // directly gets a final line feed, one given to the pager does not.
    void finish();

    // Text written to the pager is kept up to this size, to be shown
    // directly should the pager fail: a pager that took more than a pipe
    // holds was reading, so it has shown the text.
    static constexpr std::size_t kReplayLimit = std::size_t(1) << 20;

private:
    void start_pager();
    // The pager stopped reading: shows the text directly when it failed
    // and the text is still at hand, else ends the run (PagerQuit).
    void pager_stopped();
    void write_direct(std::string_view text);

    std::string command_;
    std::size_t rows_;
    Direct direct_;
    std::optional<Pager> pager_;
    std::string held_;        // before the pager: the text; with it: the replay copy
    bool replayable_ = true;  // held_ is all the text so far
    std::size_t lines_ = 0;   // line feeds in held_, before the pager
    bool to_pager_ = false;
    bool to_direct_ = false;
    char last_ = '\n';  // the last byte written directly
    bool any_direct_ = false;
};

}  // namespace Tavrin
