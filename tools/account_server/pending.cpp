// Endpoints of later slices; they answer not_found until built.
#include "tools/account_server/server_core.h"

using namespace Qt::StringLiterals;

namespace accountserver {

// Throws before looking at the context, so neither the body nor the session can change the answer.
// refuse only builds the ApiError; the throw is what ends the handler, which is why none of these
// bodies needs a return value.
Json ServerCore::_createInvoice(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_invoiceStatus(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_submitPayment(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_redeemCoupon(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_freeOffers(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_claimFree(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_adSlot(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_adEvent(RequestContext&) {
    throw refuse(u"not_found"_s);
}
Json ServerCore::_adsDone(RequestContext&) {
    throw refuse(u"not_found"_s);
}
// The handlers that answer with an HttpResponse refuse by the same exception, so their caller has
// to catch ApiError too.
HttpResponse ServerCore::_paymentPage(const HttpRequest&) {
    throw refuse(u"not_found"_s);
}
HttpResponse ServerCore::_creativeImage(const HttpRequest&) {
    throw refuse(u"not_found"_s);
}
HttpResponse ServerCore::_admin(const HttpRequest&) {
    throw refuse(u"not_found"_s);
}
void ServerCore::_seedDemo() {}

} // namespace accountserver
