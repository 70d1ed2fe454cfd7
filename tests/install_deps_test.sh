#!/bin/bash
# Drives scripts/install-deps against stand-ins for dpkg-query, apt-get, id and
# sudo, so that every path (nothing missing, root, sudo, neither, a failing or
# a silently skipped install) runs without touching the machine's packages.
# Usage: install_deps_test.sh SCRIPT
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# The stand-ins read their state from files under $work: installed/NAME marks
# an installed package, uid holds the user id, apt.log records each call.
make_stand_ins() {
  local bin=$1
  mkdir -p "$bin"
  cat >"$bin/dpkg-query" <<'EOF'
#!/bin/bash
for name in "$@"; do :; done
if [ -e "$STATE/installed/$name" ]; then echo -n installed; else exit 1; fi
EOF
  cat >"$bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$STATE/apt.log"
[ "$1" = install ] || exit 0
for name in "$@"; do
  case $name in -*|install) continue ;; esac
  [ -e "$STATE/unknown/$name" ] && { echo "E: Unable to locate package $name" >&2; exit 100; }
  [ -e "$STATE/vanish/$name" ] || : >"$STATE/installed/$name"
done
EOF
  cat >"$bin/id" <<'EOF'
#!/bin/bash
read -r uid <"$STATE/uid"
echo "$uid"
EOF
  cat >"$bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >>"$STATE/apt.log"
exec "$@"
EOF
  chmod +x "$bin"/*
}

# A fresh state: every package the script asks about installed except those
# named; uid 0 unless UID_AS is set; sudo present unless NO_SUDO is set.
fresh() {
  rm -rf "$work/state" "$work/bin"
  mkdir -p "$work/state/installed" "$work/state/unknown" "$work/state/vanish"
  echo "${UID_AS:-0}" >"$work/state/uid"
  : >"$work/state/apt.log"
  make_stand_ins "$work/bin"
  [ -z "${NO_SUDO:-}" ] || rm "$work/bin/sudo"
  local all
  all=$(sed -n '/^build_packages=(/,/^bench_packages=/p' "$script" | sed 's/#.*//' |
        tr ' ()' '\n\n\n' | grep -E '^[a-z0-9][a-z0-9.+-]*$' | grep -v '_packages=')
  for name in $all; do : >"$work/state/installed/$name"; done
  for name in "$@"; do rm -f "$work/state/installed/$name"; done
}

run() {
  STATE="$work/state" PATH="$work/bin" /bin/bash "$script" "$@" >"$work/out" 2>&1
  echo $? >"$work/rc"
}

check() {
  local what=$1 ok=$2
  if [ "$ok" = yes ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $what"
    sed 's/^/  | /' "$work/out"
    sed 's/^/  log: /' "$work/state/apt.log"
  fi
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
rc() { cat "$work/rc"; }
log_has() { grep -qx -- "$1" "$work/state/apt.log"; }
out_has() { grep -q -- "$1" "$work/out"; }
log_empty() { [ ! -s "$work/state/apt.log" ]; }

fresh
run
check "nothing missing: exit 0 without apt-get" "$(yes_if test "$(rc)" = 0 -a ! -s "$work/state/apt.log")"

fresh libhts-dev libtbb-dev
run
check "root: update, then install of the missing only" \
  "$(yes_if bash -c "[ $(rc) = 0 ] && [ \"\$(head -1 $work/state/apt.log)\" = 'apt-get update -q' ] &&
                     grep -qx 'apt-get install -y -q libhts-dev libtbb-dev' $work/state/apt.log")"
check "root: says what it installs" "$(yes_if out_has 'installed: libhts-dev libtbb-dev')"

fresh libhts-dev
run --dry-run
check "dry run: lists, installs nothing" "$(yes_if bash -c "[ $(rc) = 0 ] && [ ! -s $work/state/apt.log ] && grep -q 'missing: libhts-dev' $work/out")"

fresh hyperfine
run
check "bench peers only with --bench" "$(yes_if bash -c "[ $(rc) = 0 ] && [ ! -s $work/state/apt.log ]")"
run --bench
check "--bench installs a missing peer" "$(yes_if bash -c "[ $(rc) = 0 ] && grep -q 'install -y -q hyperfine' $work/state/apt.log")"

UID_AS=1000 fresh libgtest-dev
run
check "not root with sudo: apt-get through sudo" "$(yes_if bash -c "[ $(rc) = 0 ] && [ \"\$(head -1 $work/state/apt.log)\" = sudo ]")"

UID_AS=1000 NO_SUDO=1 fresh libgtest-dev
run
check "not root, no sudo: fails, names the packages, runs no apt-get" \
  "$(yes_if bash -c "[ $(rc) != 0 ] && [ ! -s $work/state/apt.log ] && grep -q 'sudo is absent' $work/out && grep -q libgtest-dev $work/out")"

UID_AS=1000 NO_SUDO=1 fresh
run
check "not root, no sudo, nothing missing: exit 0" "$(yes_if test "$(rc)" = 0)"

fresh libcli11-dev
: >"$work/state/unknown/libcli11-dev"
run
check "a package apt-get cannot install: fails and names it" \
  "$(yes_if bash -c "[ $(rc) != 0 ] && grep -q 'could not install: libcli11-dev' $work/out")"

fresh libfmt-dev
: >"$work/state/vanish/libfmt-dev"
run
check "apt-get succeeds but leaves a package out: fails and names it" \
  "$(yes_if bash -c "[ $(rc) != 0 ] && grep -q 'still not installed after apt-get: libfmt-dev' $work/out")"

fresh
run --frobnicate
check "an unknown option: usage, exit 2" "$(yes_if bash -c "[ $(rc) = 2 ] && grep -q usage $work/out")"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
