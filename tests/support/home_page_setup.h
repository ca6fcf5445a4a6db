#pragma once

// Short ways for tests, renderers and benchmarks to change a home page's settings before start().

#include "quorvia/core/home/home_page.h"

#include <utility>

namespace quorvia::testing {

// A route check without addresses to ask: every check passes at once (for tests that are not about
// the route, and that must not reach outside this machine).
inline void withoutRouteCheck(HomePage& page) {
    RouteSettings settings = page.routeSettings();
    settings.endpoints.clear();
    page.setRouteSettings(std::move(settings));
}

// Changes some of the page's waits: `change` gets the current ones.
template <class Change>
void tuneTimings(HomePage& page, Change&& change) {
    HomePage::Timings timings = page.timings();
    std::forward<Change>(change)(timings);
    page.setTimings(timings);
}

// Changes some of the page's route-check settings: `change` gets the current ones.
template <class Change>
void tuneRouteSettings(HomePage& page, Change&& change) {
    RouteSettings settings = page.routeSettings();
    std::forward<Change>(change)(settings);
    page.setRouteSettings(std::move(settings));
}

} // namespace quorvia::testing
