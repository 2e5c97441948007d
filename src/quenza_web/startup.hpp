#pragma once
// Start-up of quenza-web: settings, routes, command line, fonts, serving.
#include <string>

#include "quenza_web/service.hpp"

namespace QuenzaWeb {

// The filter and the routes of the service, declared with the framework.
void declare_service(Service& service);

// Registers every "*.ttf" below `fontdir` (any depth, hidden names left
// out), in byte order of the path, with the PDF engine; fonts the engine
// refuses are skipped. An empty name is the working directory. Throws
// Sorrel::Pdf::Error when the directory does not exist.
void register_fonts(const std::string& fontdir);

// The empty directory relative image paths resolve in: one of this user
// only (mode 0700) below TMPDIR, reused while it is sound and empty. A
// missing TMPDIR is made, with its missing parents.
std::string no_local_images_dir();

// The whole program; returns the exit status.
int main(int argc, char** argv);

}  // namespace QuenzaWeb
