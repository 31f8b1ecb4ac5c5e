#!/usr/bin/env bash
# cmake --install of the build into a temporary prefix: every file lands
# where it belongs, the installed programs run, and systemd-analyze verify
# accepts the installed unit file; the README's service install installs a
# Release build.
#
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zrnx-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "install_test: $*" >&2
  exit 1
}

for program in zrnxsvr zrnxsvc tmplcheck; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
done
unit="$prefix/lib/systemd/system/zarnex.service"
for file in "$unit" "$prefix/share/zarnex/zrnxsvr.ini" "$prefix/share/zarnex/zrnx_msg.ini"; do
  [ -s "$file" ] || fail "${file#"$prefix"/} is missing or empty"
done

"$prefix/bin/zrnxsvr" --version | grep -q '^zrnxsvr ' || fail "the installed zrnxsvr does not run"
"$prefix/bin/zrnxsvc" --version | grep -q '^zrnxsvc ' || fail "the installed zrnxsvc does not run"

# The unit starts the installed service on the system's folders.
expected="ExecStart=$prefix/bin/zrnxsvc --config-dir /etc/zarnex --run-dir /run/zarnex"
grep -qxF "$expected" "$unit" || fail "the unit's ExecStart is not: $expected"
for line in Type=notify 'ExecReload=/bin/kill -HUP $MAINPID' RuntimeDirectory=zarnex LogsDirectory=zarnex \
            NoNewPrivileges=yes PrivateTmp=yes ProtectSystem=full ProtectHome=yes; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done

command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (scripts/install-deps.sh installs systemd)"
# Failing, or warning about the unit (an unknown key, a bad value), fails.
if ! output=$(systemd-analyze verify "$unit" 2>&1) || grep -q 'zarnex\.service' <<<"$output"; then
  echo "$output" >&2
  fail "systemd-analyze verify does not accept the unit"
fi
# The README's service install builds and installs a Release build, the one
# production runs (link-time optimization), not the default RelWithDebInfo.
readme=$(dirname "$0")/../README.md
service_block=$(awk '/^## Run as a service/ {on = 1} on && /^```sh/ {code = 1; next} code && /^```/ {exit} code' "$readme")
grep -q -- '-DCMAKE_BUILD_TYPE=Release' <<<"$service_block" || fail "README's service install does not build Release"
release_dir=$(sed -n 's/.*cmake -S \. -B \([^ ]*\) .*-DCMAKE_BUILD_TYPE=Release.*/\1/p' <<<"$service_block")
[ -n "$release_dir" ] && grep -q -- "cmake --install $release_dir\b" <<<"$service_block" ||
  fail "README's service install does not install the Release build it made"
echo "install_test: every file installed, the unit verified"
