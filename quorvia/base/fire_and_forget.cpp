/*
 * Turns a captured exception into one warning line: rethrowing it inside a try block recovers its
 * what() text, and other exception types keep the preset wording.
 */
#include "quorvia/base/fire_and_forget.h"

#include <QtGlobal>

#include <stdexcept>

namespace quorvia::detail {

void logForgottenFailure(std::exception_ptr failure, const CallSite& where) noexcept {
    const char* what = "an exception that is not a std::exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    qWarning("task started in %s (%s:%u) failed: %s", where.function, where.file, where.line, what);
}

} // namespace quorvia::detail
