// Every C++ throw of the program passes here first: the stack is recorded
// for the error page, then the run-time's own throw takes over.
#include <cxxabi.h>
#include <dlfcn.h>

#include "fennick/trace.hpp"

namespace Fennick::Trace {
// Referenced by the stack store, so that this file is always linked in: a
// run-time linked before the library (a sanitizer's) would otherwise satisfy
// the throw symbol first.
extern const bool hook_linked = true;
}  // namespace Fennick::Trace

#ifndef FENNICK_NO_THROW_TRACE
namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* object, std::type_info* type, void(_GLIBCXX_CDTOR_CALLABI* destructor)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    Fennick::Trace::record(object);
    real(object, type, destructor);
    __builtin_unreachable();
}

}  // namespace __cxxabiv1
#endif
