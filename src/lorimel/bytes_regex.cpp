#include "lorimel/bytes_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

namespace BytesRegex {

namespace {

std::string message_of(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "unknown error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread match resources with limits, so that a pathological pattern
// and text fail fast instead of running away.
struct ThreadState {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ThreadState() {
        context = pcre2_match_context_create(nullptr);
        if (!context) throw std::bad_alloc();
        pcre2_set_match_limit(context, 10'000'000);
        pcre2_set_depth_limit(context, 100'000);
        pcre2_set_heap_limit(context, 64 * 1024);
        jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~ThreadState() {
        if (data) pcre2_match_data_free(data);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
    }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    pcre2_match_data* match_data(std::uint32_t want) {
        if (!data || pairs < want) {
            if (data) pcre2_match_data_free(data);
            data = pcre2_match_data_create(want, nullptr);
            if (!data) throw std::bad_alloc();
            pairs = want;
        }
        return data;
    }
};

ThreadState& thread_state() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

Regex::Regex(const std::string& pattern, std::uint32_t flags) : pattern_(pattern) {
    // Start-of-match optimisations only pay off when searching; for an
    // anchored attempt the "required character" check scans ahead through
    // the rest of the text, which made tokenizing quadratic in practice.
    std::uint32_t options = PCRE2_ANCHORED | PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK | PCRE2_NO_START_OPTIMIZE;
    if (flags & kCaseless) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset,
                          nullptr);
    if (!code_) throw CompileError(message_of(err), offset);
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
}

Regex::~Regex() {
    if (code_) pcre2_code_free(code_);
}

std::optional<std::vector<int>> Regex::match_at(std::string_view subject, std::size_t pos) const {
    ThreadState& st = thread_state();
    pcre2_match_data* md = st.match_data(groups_ + 1);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                         PCRE2_NO_UTF_CHECK, md, st.context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw MatchError(message_of(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<int> offsets(2 * (groups_ + 1), -1);
    for (std::uint32_t g = 0; g < static_cast<std::uint32_t>(rc) && g <= groups_; ++g) {
        if (ov[2 * g] == PCRE2_UNSET || ov[2 * g] > subject.size() || ov[2 * g + 1] > subject.size()) continue;
        offsets[2 * g] = static_cast<int>(ov[2 * g]);
        offsets[2 * g + 1] = static_cast<int>(ov[2 * g + 1]);
    }
    // \K can put the start after the end; treat that as an empty match.
    if (offsets[0] > offsets[1]) offsets[0] = offsets[1];
    return offsets;
}

}  // namespace BytesRegex
