#!/bin/sh
# stream_free.sh PROGRAM...: fails when a program links the C++ standard
# streams' start-up (std::ios_base::Init) or the C++ locale (std::locale::
# classic). ombrel, tavrin and rastra-tool write through stdio: either one,
# brought in by a single #include <iostream> or a file stream anywhere in what
# they link, costs every run a dozen or more page faults at start. Skips (77)
# without nm.
command -v nm >/dev/null 2>&1 || exit 77
status=0
for program in "$@"; do
    if [ ! -x "$program" ]; then
        echo "not built: $program"
        status=1
        continue
    fi
    found=$(nm "$program" | grep -E ' (_ZNSt8ios_base4InitC1Ev|_ZNSt6locale7classicEv)$')
    if [ -n "$found" ]; then
        echo "$program links the C++ streams or locale:"
        echo "$found"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "ok: no C++ streams or locale in $*"
exit "$status"
