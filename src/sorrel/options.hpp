#pragma once
// Switches shared by the parser and the renderers of one run.
#include <optional>
#include <string>
#include <string_view>

namespace Sorrel {

struct Options {
    bool time = false;                    // print the duration of each phase
    bool gfm = false;                     // tables, footnotes, alerts, task items, strikethrough
    bool toc = false;                     // headings get an anchor (HTML renderer)
    bool smart = false;                   // curly quotes, ellipsis and dashes
    bool source_pos = false;              // written elements carry their source position
    bool safe = false;                    // suppress raw HTML and unsafe addresses
    bool prettyprint = false;             // code blocks get the "prettyprint" class
    std::optional<std::string> base_url;  // base for relative addresses
    bool emoji = false;                   // :shortcode: replacement
    bool tagfilter = false;               // neutralise a few dangerous raw HTML tags
    bool autolink = false;                // extended autolinks

    // Sets the switch a developer tool's flag names ("--gfm", "--smart",
    // "--autolink", "--emoji", "--tagfilter", "--safe"); false for any other.
    bool set_flag(std::string_view flag) {
        if (flag == "--gfm")
            gfm = true;
        else if (flag == "--smart")
            smart = true;
        else if (flag == "--autolink")
            autolink = true;
        else if (flag == "--emoji")
            emoji = true;
        else if (flag == "--tagfilter")
            tagfilter = true;
        else if (flag == "--safe")
            safe = true;
        else
            return false;
        return true;
    }
};

}  // namespace Sorrel
