#include <print/errors.hpp>
