#!/usr/bin/env bash
# Accounts and the agents' JSON-RPC endpoint under wrk, in one engine:
#  1. the median time of a login with a wrong password against one with an
#     unknown address (both must cost one Argon2 verification);
#  2. wrk -c64 on GET /healthz, GET /api/v1/me with a session bearer and
#     POST /cap/v1/rpc (agent.status) with a capability token, and the ratios
#     of the latter two to /healthz;
#  3. successful logins at the hashing pool's cap (32 jobs: -c32), and at
#     twice the cap, where the pool answers 503 "account service busy".
#
#   bench/accounts_bench.sh [path/to/vumo-engine] [seconds] [timing rounds]
#
# Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-10}
rounds=${3:-100}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
source "$(dirname "$0")/bench_engine.sh"

start_engine "$engine" 1
email="owner@bench.test"
password="bench password 1"
creds="{\"email\":\"$email\",\"password\":\"$password\"}"
session=$(curl -s -X POST -d "$creds" "$base/auth/signup" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
mint_tokens 1 "$data/tokens"
cap=$(head -n1 "$data/tokens")

echo "== login timing ($rounds rounds each)"
/usr/bin/python3 "$bench_dir/login_timing.py" "$base" "$email" "$rounds"

post_script() {  # file body [authorization]
  {
    echo 'wrk.method = "POST"'
    echo "wrk.body = '$2'"
    echo 'wrk.headers["Content-Type"] = "application/json"'
    if [ $# -gt 2 ]; then echo "wrk.headers[\"Authorization\"] = \"$3\""; fi
  } >"$1"
}
post_script "$data/rpc.lua" '{"jsonrpc":"2.0","id":1,"method":"agent.status","params":{"state":"idle"}}' "Bearer $cap"
post_script "$data/login.lua" "$creds"

echo "== wrk, ${seconds}s each"
wrk_run "GET /healthz" 64 "$base/healthz"
wrk_run "GET /api/v1/me" 64 -H "Authorization: Bearer $session" "$base/api/v1/me"
wrk_run "POST /cap/v1/rpc" 64 -s "$data/rpc.lua" "$base/cap/v1/rpc"
awk -v a="${rps[GET /api/v1/me/64]}" -v b="${rps[POST /cap/v1/rpc/64]}" -v h="${rps[GET /healthz/64]}" \
  'BEGIN { printf "me/healthz: %.2f  rpc/healthz: %.2f\n", a / h, b / h }'

echo "== logins at the hashing pool's cap"
wrk_run "POST /auth/login" 32 -s "$data/login.lua" "$base/auth/login"
wrk_run "POST /auth/login" 64 -s "$data/login.lua" "$base/auth/login"
