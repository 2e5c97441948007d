#include "sorrel/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "sorrel/utils.hpp"

namespace Sorrel {

void Renderer::walk(Node& root, const Sink* sink, bool timed) {
    // (The clock is read only when timing: a document rendered a block at a
    // time would otherwise read it for every block.)
    timed = timed && options.time;
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    walk_with(*this, root, sink);
    if (timed) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        Utils::print_timing("rendering", static_cast<double>(ns) / 1'000'000.0);
    }
}

std::string Renderer::render(Node& document, std::size_t size_hint) {
    output_io.reserve(size_hint);
    walk(document, nullptr);
    if (!output_io.empty() && output_io.front() == '\n') output_io.erase(0, 1);
    return std::move(output_io);
}

void Renderer::hand_over(const Sink& sink, bool all) {
    const std::size_t ready = all ? output_io.size() : std::min(release_output(), output_io.size());
    if (ready == 0) return;
    std::string_view piece(output_io.data(), ready);
    if (!handed_over_ && piece.front() == '\n') piece.remove_prefix(1);
    handed_over_ = true;
    if (!piece.empty()) sink(piece);
    // (The room is kept for the next piece.)
    if (ready == output_io.size())
        output_io.clear();
    else
        output_io.erase(0, ready);
}

void Renderer::render_to(Node& document, const Sink& sink, std::size_t size_hint) {
    handed_over_ = false;
    // A piece is handed over once it has grown past kPieceSize, by at most
    // what one node writes. (Room that is never written to costs no
    // memory.)
    output_io.reserve(std::max(kPieceSize + kPieceSize / 2, size_hint));
    walk(document, &sink);
    hand_over(sink, true);
}

void Renderer::finish_blocks(const Sink& sink) { hand_over(sink, true); }

}  // namespace Sorrel
