// Downloads of remote images with libcurl: our own proxy choice, an
// address check before any connection (and again on every socket curl
// opens), no redirect taken without the same checks, one overall deadline
// and a byte cap measured after decompression.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <print/image_job.hpp>
#include <util/strings.hpp>

namespace Sorrel::Pdf {

namespace {

using Clock = std::chrono::steady_clock;

// Connection setup gets 15 s or the time left before the deadline, whichever is smaller.
constexpr long kConnectTimeoutMs = 15000;
// A transfer below 1 byte per second for this many seconds is aborted.
constexpr long kReadTimeoutSeconds = 15;
// The first request plus at most two redirects; a redirect answer to the third request ends the
// fetch with nothing.
constexpr int kMaxRequests = 3;

// call_once makes curl's global setup run once per process, whichever thread fetches first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrl {
    // A failed allocation leaves handle null, which parse reports as failure.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), curl_url_cleanup};

    bool parse(const std::string& url) {
        return handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    // Errors and absent parts both come back as an empty string.
    std::string part(CURLUPart which, unsigned flags = 0) const {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || !value) return {};
        std::string out(value);
        curl_free(value);
        return out;
    }
};

// The parts of a URL a download needs.
struct Target {
    std::string scheme, host, url;  // host without IPv6 brackets
    int port = 0;
};

std::optional<Target> parse_target(const std::string& url) {
    CurlUrl u;
    if (!u.parse(url)) return std::nullopt;
    Target t;
    // The scheme is lowercased before the check, so "HTTPS" is accepted as https.
    t.scheme = Util::to_lower_ascii(u.part(CURLUPART_SCHEME));
    if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
    t.host = u.part(CURLUPART_HOST);
    // Brackets are stripped so the host can go to getaddrinfo and be compared with no_proxy
    // entries as plain text.
    if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']')
        t.host = t.host.substr(1, t.host.size() - 2);
    if (t.host.empty()) return std::nullopt;
    long long port = 0;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL
    // without a port gives 443.
    if (!Util::parse_int(u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT), port) || port <= 0 || port > 65535)
        return std::nullopt;
    t.port = int(port);
    // The URL as curl reassembles it is what the request uses, not the caller's text.
    t.url = u.part(CURLUPART_URL);
    return t;
}

// ---- Special-purpose addresses --------------------------------------------

bool reserved_v4(std::uint32_t a) {
    struct Block {
        std::uint32_t net;
        int bits;
    };
    // Each entry is a network in host byte order and its prefix length.
    static constexpr Block kBlocks[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16}, {0xAC100000, 12},
        {0xC0000000, 24}, {0xC0000200, 24}, {0xC01FC400, 24}, {0xC034C100, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
        {0xC0AF3000, 24}, {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const auto& b : kBlocks) {
        // The mask keeps the top bits: bits 10 gives ~0 << 22 = 0xFFC00000. Bits 0 would need a
        // shift by 32, undefined for 32-bit values, hence the explicit case.
        const std::uint32_t mask = b.bits == 0 ? 0 : ~std::uint32_t(0) << (32 - b.bits);
        if ((a & mask) == b.net) return true;
    }
    return false;
}

// Reads four bytes in network (big-endian) order, so the result compares directly with the table.
std::uint32_t v4_at(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool reserved_v6(const std::uint8_t* a) {
    // Compares the top bits of a with the given bytes, whole bytes first, then a partial one: bits
    // 23 over three bytes checks 8, 8 and 7 bits, the last with mask 0xFE.
    auto prefix = [&](std::initializer_list<std::uint8_t> bytes, int bits) {
        int i = 0;
        for (std::uint8_t b : bytes) {
            const int take = std::min(8, bits - 8 * i);
            if (take <= 0) break;
            const std::uint8_t mask = std::uint8_t(0xFF << (8 - take));
            if ((a[i] & mask) != (b & mask)) return false;
            ++i;
        }
        return true;
    };
    // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) lead to the IPv4 address
    // they embed: they are as reachable as that address.
    if (prefix({0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return reserved_v4(v4_at(a + 12));
    // In this range the IPv4 address sits right after the first two bytes.
    if (prefix({0x20, 0x02}, 16)) return reserved_v4(v4_at(a + 2));
    // Everything outside global unicast 2000::/3 is special: unspecified,
    // loopback, IPv4-mapped and IPv4-compatible, discard, unique local,
    // link-local, site-local, multicast, local-use NAT64.
    if ((a[0] & 0xE0) != 0x20) return true;
    return prefix({0x20, 0x01, 0x00}, 23) ||                    // IETF protocol assignments, Teredo
           prefix({0x20, 0x01, 0x0D, 0xB8}, 32) ||              // documentation
           prefix({0x26, 0x20, 0x00, 0x4F, 0x80, 0x00}, 48) ||  // AS112
           prefix({0x3F, 0xFF}, 20) ||                          // documentation
           prefix({0x5F, 0x00}, 16);                            // segment routing
}

bool reserved_sockaddr(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return reserved_v4(ntohl(in->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return reserved_v6(in6->sin6_addr.s6_addr);
    }
    // Any family other than IPv4 and IPv6 counts as special and is refused.
    return true;
}

std::string address_text(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    // An unknown family leaves buf empty; the caller skips empty texts.
    return buf;
}

// One name resolution. getaddrinfo has no time limit of its own, so it runs
// on a helper thread and the download stops waiting at its deadline; a late
// answer is then freed by the helper.
struct Resolution {
    // The waiting download and the helper thread each hold the state through a shared_ptr.
    // Whichever lets go last runs the destructor that frees the address list.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    addrinfo* result = nullptr;
    ~Resolution() {
        if (result) freeaddrinfo(result);
    }
};

// Returns null when the deadline passes first. The detached thread keeps its own reference, still
// stores its answer, and the list is freed when that reference drops.
std::shared_ptr<Resolution> resolve(const Target& t, Clock::time_point deadline) {
    auto state = std::make_shared<Resolution>();
    std::thread([state, host = t.host, port = std::to_string(t.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // Forced to null on failure so the destructor has nothing to free.
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) res = nullptr;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->result = res;
        state->done = true;
        state->done_cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers spurious wakeups and a helper that finished before the wait began.
    if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) return nullptr;
    return state;
}

// Resolves once; the texts of every address, or none when resolution fails
// or times out, or (unless allowed) any address is special.
std::optional<std::vector<std::string>> checked_addresses(const Target& t, bool allow_private,
                                                          Clock::time_point deadline) {
    const auto resolution = resolve(t, deadline);
    if (!resolution || !resolution->result) return std::nullopt;
    std::vector<std::string> out;
    for (const addrinfo* ai = resolution->result; ai; ai = ai->ai_next) {
        // One special address refuses the whole name, since curl could otherwise be given any
        // address in the list.
        if (!allow_private && reserved_sockaddr(ai->ai_addr)) return std::nullopt;
        const std::string text = address_text(ai->ai_addr);
        // Repeated addresses are kept once, in the order the resolver returned them.
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    // A list whose entries all had unknown families counts as a failed resolution, not an empty
    // success.
    if (out.empty()) return std::nullopt;
    return out;
}

// ---- One request ------------------------------------------------------------

struct Body {
    // Holds at most cap bytes; over tells the caller that the cap, not the network, stopped the
    // transfer.
    std::vector<std::uint8_t> bytes;
    std::size_t cap = 0;
    bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    // With ACCEPT_ENCODING set, curl passes decoded bytes here, so the cap bounds the decompressed
    // size: with cap 1000 and 900 held, a 200-byte chunk is refused.
    if (body->bytes.size() + n > body->cap) {
        body->over = true;
        // Returning less than n makes curl end the transfer with a write error.
        return 0;  // aborts the transfer
    }
    body->bytes.insert(body->bytes.end(), data, data + n);
    return n;
}

// Every socket of a direct request goes to a checked address, whatever
// curl resolved on its own.
curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Checked again for each address curl actually tries; a refused socket makes curl move to the
    // next address or fail.
    if (reserved_sockaddr(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

// Names used only in the debug log; any code not listed returns null and is printed as a number.
const char* status_name(long code) {
    switch (code) {
        case 200:
            return "OK";
        case 201:
            return "CREATED";
        case 202:
            return "ACCEPTED";
        case 203:
            return "NON_AUTHORITATIVE_INFORMATION";
        case 204:
            return "NO_CONTENT";
        case 205:
            return "RESET_CONTENT";
        case 206:
            return "PARTIAL_CONTENT";
        case 300:
            return "MULTIPLE_CHOICES";
        case 301:
            return "MOVED_PERMANENTLY";
        case 302:
            return "FOUND";
        case 303:
            return "SEE_OTHER";
        case 304:
            return "NOT_MODIFIED";
        case 307:
            return "TEMPORARY_REDIRECT";
        case 308:
            return "PERMANENT_REDIRECT";
        case 400:
            return "BAD_REQUEST";
        case 401:
            return "UNAUTHORIZED";
        case 403:
            return "FORBIDDEN";
        case 404:
            return "NOT_FOUND";
        case 405:
            return "METHOD_NOT_ALLOWED";
        case 407:
            return "PROXY_AUTHENTICATION_REQUIRED";
        case 408:
            return "REQUEST_TIMEOUT";
        case 410:
            return "GONE";
        case 429:
            return "TOO_MANY_REQUESTS";
        case 500:
            return "INTERNAL_SERVER_ERROR";
        case 502:
            return "BAD_GATEWAY";
        case 503:
            return "SERVICE_UNAVAILABLE";
        case 504:
            return "GATEWAY_TIMEOUT";
        default:
            return nullptr;
    }
}

// A peer that closes a TLS connection can make a write raise SIGPIPE, which
// would end the whole program. While a transfer runs the signal is blocked
// on this thread, and one that arrived meanwhile is taken off afterwards.
class SigpipeBlock {
public:
    // The pending set is recorded before blocking, so the destructor only consumes a SIGPIPE that
    // arrived while this object was blocking it.
    SigpipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigpending(&before_);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        // A zero timeout takes the pending signal without waiting, so restoring the mask below
        // does not deliver it.
        if (sigismember(&pending, SIGPIPE) && !sigismember(&before_, SIGPIPE)) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
        // Restores the previous mask as it was, including when SIGPIPE was already blocked.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_{}, before_{};
};

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Hop {
    long status = 0;
    std::string location;  // absolute, for redirects
};

}  // namespace

// Tries first, then second, skipping unset values and values that are blank after trimming: an
// https_proxy of spaces falls through to HTTPS_PROXY.
std::optional<std::string> env_either(const char* first, const char* second) {
    for (const char* name : {first, second}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        const auto trimmed = Util::trim_ascii(v);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// Takes a bracketed IPv6 literal and drops a zone after %. Text that parses as neither IPv4 nor
// IPv6, such as a host name, counts as special.
bool reserved_address(const std::string& address) {
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (const auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);
    std::uint8_t buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1) return reserved_v4(v4_at(buf));
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return reserved_v6(buf);
    return true;
}

// Picks the scheme's own variable (lower case first), then all_proxy. A value without "://" is
// taken as an http proxy, and only http or https proxies with a host are used.
std::optional<std::string> proxy_for(const std::string& url) {
    const auto target = parse_target(url);
    if (!target) return std::nullopt;
    auto value =
        target->scheme == "https" ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
    if (!value) value = env_either("all_proxy", "ALL_PROXY");
    if (!value) return std::nullopt;
    std::string proxy = *value;
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    CurlUrl p;
    if (!p.parse(proxy)) return std::nullopt;
    const std::string scheme = Util::to_lower_ascii(p.part(CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || p.part(CURLUPART_HOST).empty()) return std::nullopt;

    // The lower-case name is read first; the upper-case one only when it is unset.
    const char* no_proxy = std::getenv("no_proxy");
    if (!no_proxy) no_proxy = std::getenv("NO_PROXY");
    if (no_proxy) {
        const std::string host = Util::to_lower_ascii(target->host);
        for (auto raw : Util::split(no_proxy, ',')) {
            std::string entry = Util::to_lower_ascii(Util::trim_ascii(raw));
            if (entry.empty()) continue;
            std::string pattern = entry;
            std::optional<long long> port;
            // A numeric suffix after the last colon is the entry's port, unless the entry starts
            // with a bracket.
            if (entry.front() != '[') {
                const auto colon = entry.rfind(':');
                long long n = 0;
                if (colon != std::string::npos && Util::parse_int(entry.substr(colon + 1), n)) {
                    pattern = entry.substr(0, colon);
                    port = n;
                }
            }
            if (pattern.empty()) continue;
            // "*" turns the proxy off for every host.
            if (pattern == "*") return std::nullopt;
            // A leading dot is dropped, so ".example.org" matches example.org itself and its
            // subdomains.
            if (pattern.front() == '.') pattern.erase(0, 1);
            if (pattern.size() >= 2 && pattern.front() == '[' && pattern.back() == ']')
                pattern = pattern.substr(1, pattern.size() - 2);
            // A suffix must follow a dot: the pattern example.org matches img.example.org but not
            // badexample.org.
            const bool host_matches =
                host == pattern || (host.size() > pattern.size() &&
                                    host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0 &&
                                    host[host.size() - pattern.size() - 1] == '.');
            // An entry with a port only applies when the target uses that port.
            if (host_matches && (!port || *port == target->port)) return std::nullopt;
        }
    }
    return proxy;
}

// Each pass is one hop: parse, port check, resolve and check addresses, choose a proxy, then one
// curl request without automatic redirects. A 3xx sets url to the Location and loops, so every hop
// gets the same checks; all hops share one deadline.
std::optional<std::vector<std::uint8_t>> fetch_image(const std::string& first_url, const FetchOptions& options) {
    try {
        // Refused before max_bytes is converted to size_t as the body cap.
        if (options.max_bytes < 0) return std::nullopt;
        global_init();
        const auto deadline = Clock::now() + options.timeout;
        std::string url = first_url;
        for (int request = 0; request < kMaxRequests; ++request) {
            const auto target = parse_target(url);
            if (!target) return std::nullopt;
            if (std::find(options.allowed_ports.begin(), options.allowed_ports.end(), target->port) ==
                options.allowed_ports.end())
                return std::nullopt;
            // The target is checked before anything is asked of anyone,
            // proxy or not.
            const auto addresses = checked_addresses(*target, options.allow_private_addresses, deadline);
            if (!addresses) {
                if (options.debug) std::cerr << "fetch refused " << target->host << "\n";
                return std::nullopt;
            }
            const auto proxy = proxy_for(url);
            // Resolution used part of the shared deadline; the request gets only what remains.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;

            // Declared before the handle, so it also covers the handle's cleanup.
            SigpipeBlock no_sigpipe;
            Easy easy(curl_easy_init(), curl_easy_cleanup);
            if (!easy) return std::nullopt;
            CURL* h = easy.get();
            Body body;
            body.cap = std::size_t(options.max_bytes);
            char error[CURL_ERROR_SIZE] = {};
            // Holds the CONNECT_TO or RESOLVE list, which must stay alive until curl_easy_perform
            // returns.
            Slist resolve(nullptr, curl_slist_free_all);
            curl_easy_setopt(h, CURLOPT_URL, target->url.c_str());
            // Limits curl to http and https for this request.
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
            // Redirects are followed by the loop instead, so each one is checked first.
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            // Keeps curl from using signals, which matters because fetches can run on several
            // threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(kConnectTimeoutMs, long(left.count())));
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
            curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
            curl_easy_setopt(h, CURLOPT_USERAGENT, "quenza/0.17.0");
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
            // An empty NOPROXY stops curl from applying the environment's no_proxy; proxy_for has
            // already decided.
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
            if (proxy) {
                curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
                if (target->scheme == "https") {
                    // The tunnel is asked for the checked address, not the
                    // name, so the proxy's own lookup cannot lead elsewhere;
                    // TLS still verifies the certificate against the name.
                    const auto& a = addresses->front();
                    const std::string entry = "::" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" +
                                              std::to_string(target->port);
                    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
                    curl_easy_setopt(h, CURLOPT_CONNECT_TO, resolve.get());
                }
            } else {
                // An empty proxy stops curl from taking one from the environment on its own.
                curl_easy_setopt(h, CURLOPT_PROXY, "");
                // Connect only to the addresses that passed the check.
                std::string entry = target->host + ":" + std::to_string(target->port) + ":";
                for (std::size_t i = 0; i < addresses->size(); ++i) {
                    const auto& a = (*addresses)[i];
                    entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
                }
                resolve.reset(curl_slist_append(nullptr, entry.c_str()));
                curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
                // When private addresses are not allowed, every socket curl opens is checked again
                // against its exact address.
                if (!options.allow_private_addresses) curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
            }

            const CURLcode rc = curl_easy_perform(h);
            long status = 0, connect_code = 0;
            // A response code of 0 means no HTTP response arrived.
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            // The proxy's reply to a CONNECT request; it stays 0 when no tunnel was asked for.
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            if (rc != CURLE_OK) {
                if (options.debug && !body.over && !(connect_code >= 300)) {
                    const char* prefix = !proxy ? "fetch EXC " : status ? "fetch EXC " : "proxy EXC ";
                    std::cerr << prefix << "curl" << int(rc) << ": " << (error[0] ? error : curl_easy_strerror(rc))
                              << "\n";
                }
                return std::nullopt;
            }
            if (options.debug) {
                const char* name = status_name(status);
                std::cerr << "fetch status=" << (name ? name : std::to_string(status).c_str()) << "\n";
            }
            // CURLINFO_REDIRECT_URL gives the absolute target curl would have followed. A 3xx
            // without a Location header, such as 304, ends the fetch.
            if (status >= 300 && status <= 399) {
                char* location = nullptr;
                curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
                if (!location || !*location) return std::nullopt;
                url = location;
                continue;
            }
            // Only a 2xx answer with content counts; 204 and 205 carry no body.
            if (status < 200 || status > 299 || status == 204 || status == 205) return std::nullopt;
            return std::move(body.bytes);
        }
    } catch (const std::exception& e) {
        // Exceptions such as a failed allocation while the body grows are logged in debug mode and
        // turn into no result.
        if (options.debug) std::cerr << "fetch EXC std: " << e.what() << "\n";
    }
    return std::nullopt;
}

}  // namespace Sorrel::Pdf
