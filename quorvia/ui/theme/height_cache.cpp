/*
 * Keeps width and height pairs in a ring: put() overwrites the oldest entry once full, find()
 * scans the filled ones, and clear() merely resets the counters.
 */
#include "quorvia/ui/theme/height_cache.h"

#include <algorithm>

namespace quorvia {

std::optional<int> HeightCache::find(int width) const {
    for (int i = 0; i < _used; ++i) {
        if (_entries[size_t(i)].first == width) {
            return _entries[size_t(i)].second;
        }
    }
    return std::nullopt;
}

void HeightCache::put(int width, int height) {
    _entries[size_t(_next)] = {width, height};
    _next = (_next + 1) % kSize;
    _used = std::min(_used + 1, kSize);
}

void HeightCache::clear() {
    _used = 0;
    _next = 0;
}

} // namespace quorvia
