#pragma once
// Long output through the user's pager.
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

// Writes the text through "/bin/sh -c <command> sh" and waits for the pager.
// Returns false when the pager did not show the text (it exited with a
// status other than 0, or the pipe broke before it took anything); the
// caller then prints the text itself. A pager that quits early is a normal
// end.
bool write_through_pager(const std::string& pager, std::string_view text);

}  // namespace Tavrin
