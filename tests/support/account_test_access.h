#pragma once

// What is left of the door through which tests reached the account controller's internals: the
// screen tests and renderers still stage the read model (the account, its user state and the
// configuration) directly. Core and end-to-end tests stage everything through the scripted
// server and the public API.

#include "quorvia/core/account/account_controller.h"

namespace quorvia {

struct AccountTestAccess {
    static AccountState& staged(AccountController& c) { return c; }
};

} // namespace quorvia
