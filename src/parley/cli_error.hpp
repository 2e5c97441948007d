#pragma once
// The error a command-line program's top level raises for an input it cannot
// use (a missing path, a directory); it carries only its message, which the
// program prints after its name.
#include <stdexcept>

namespace Cli {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Cli
