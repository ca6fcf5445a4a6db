/*
 * Keeps one process-wide link handler: setLinkService replaces it, and openWithLinkService turns
 * an empty handler or an exception into false.
 */
#include "quorvia/platform/link_service.h"

namespace quorvia {

namespace {
LinkService& registered() {
    static LinkService service;
    return service;
}
} // namespace

void setLinkService(LinkService service) {
    registered() = std::move(service);
}

bool openWithLinkService(const QUrl& url) {
    try {
        return registered() && registered()(url);
    } catch (...) {
        return false;
    }
}

} // namespace quorvia
