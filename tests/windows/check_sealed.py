#!/usr/bin/env python3
"""Checks a Windows client's state file after a sign-in: the device secret of ACCOUNT is sealed by
the data-protection API ("dp1:" and the base64 of a CryptProtectData blob), and no session token
is stored (it is kept in memory only).

    check_sealed.py APP_STATE_JSON ACCOUNT"""
import base64
import json
import sys

state = json.load(open(sys.argv[1], encoding="utf-8"))
secrets = state.get("device_secrets")
secrets = json.loads(secrets) if isinstance(secrets, str) else secrets
if not isinstance(secrets, dict) or list(secrets) != [sys.argv[2]]:
    sys.exit(f"device_secrets holds {secrets!r}")
for sealed in secrets.values():
    if not sealed.startswith("dp1:") or len(base64.b64decode(sealed[4:], validate=True)) < 64:
        sys.exit(f"not a sealed secret: {sealed!r}")
kept = json.dumps({k: v for k, v in state.items() if k != "cache"})
if "session" in kept or "token" in kept:
    sys.exit(f"a session is stored: {sorted(state)}")
