#include <iostream>
#include <vector>

namespace demo {

template <typename T>
class Stack final {
public:
    explicit Stack(std::size_t cap) : items_{} { items_.reserve(cap); }
    void push(const T& v) noexcept { items_.push_back(v); }
    [[nodiscard]] bool empty() const { return items_.empty(); }

private:
    std::vector<T> items_;
};

}  // namespace demo

int main() {
    auto s = demo::Stack<int>(16);
    constexpr auto kRaw = R"(a "raw" string)";
    for (int i = 0; i < 3; ++i) s.push(i * 2);
    std::cout << "empty: " << std::boolalpha << s.empty() << '\n' << kRaw << nullptr << 1'000'000ULL;
    return 0;
}
