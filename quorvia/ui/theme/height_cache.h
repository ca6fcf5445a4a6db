#pragma once

#include <array>
#include <optional>
#include <utility>

namespace quorvia {

// The heights of a wrapped text at the last few widths asked for. A layout asks for the same
// widths many times while it settles, and every answer would lay the text out anew.
class HeightCache {
public:
    std::optional<int> find(int width) const;
    void put(int width, int height);
    void clear();

private:
    static constexpr int kSize = 8;
    std::array<std::pair<int, int>, kSize> _entries{};
    int _used = 0;
    int _next = 0;
};

} // namespace quorvia
