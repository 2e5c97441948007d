#pragma once
// Drawing an image with the external terminal image viewer (timg), safely:
// no shell, "--" before the destination, one frame, a time limit, local
// files only when they are regular files, remote addresses only when the
// user asked for images, and a private temporary directory for the output.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Tavrin {

struct ImageRequest {
    std::string destination;  // as written in the document
    // The document's directory, against which relative paths are resolved
    // (empty: the current directory, as for standard input).
    std::string base_directory;
    bool images_forced = false;  // "--images": remote addresses may be fetched
    bool kitty = false;          // kitty graphics instead of quarter blocks
    // The room the picture may take, in character cells (the viewer cannot
    // ask a terminal: its output goes to a file).
    int columns = 80;
    int rows = 25;
    std::chrono::milliseconds timeout{5000};
};

// What the viewer may be given for this destination: a local path
// (percent-decoded, a regular file after symbolic links) or an http(s)
// address when images are forced; none otherwise.
std::optional<std::string> image_target(const ImageRequest& request);

// Runs the viewer at `tool` on the target; its output file's content, or
// empty when it failed, timed out or wrote nothing. Throws ProcessError
// when the viewer cannot be started.
std::string run_image_viewer(const std::string& tool, const ImageRequest& request);
// The same with the target image_target gave for the request.
std::string run_image_viewer(const std::string& tool, const ImageRequest& request, const std::string& target);

}  // namespace Tavrin
