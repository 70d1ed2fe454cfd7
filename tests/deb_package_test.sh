#!/bin/bash
# Builds the Debian package from a build tree (cpack -G DEB) and checks what a
# user installing it gets: the files `cmake --install` installs and no other,
# owned by root; its name, version and architecture; a manual page naming
# every option of the program's --help; programs that run from where the
# package puts them; and declared dependencies covering every library the
# package's binaries link (ldd) and every module its Python code imports.
# Usage: deb_package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
python=/usr/bin/python3  # the system's, whose packages the package declares

check() {
  local what=$1 ok=$2 detail=${3:-}
  if [ "$ok" = yes ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $what"
    [ -z "$detail" ] || sed 's/^/  | /' <<<"$detail"
  fi
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
finish() {
  echo "$passes passed, $failures failed"
  [ $failures -eq 0 ]
  exit
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  check "cpack -G DEB builds the package" no "$(cat "$work/cpack.log")"
  finish
fi
arch=$(dpkg --print-architecture)
deb=$work/out/nuvex_${version}_${arch}.deb
check "the package is named nuvex_VERSION_ARCH.deb" "$(yes_if test -f "$deb")" "$(ls "$work/out")"
[ -f "$deb" ] || finish

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package nuvex" "$(yes_if test "$(field Package)" = nuvex)" "$info"
check "control: the project's version" "$(yes_if test "$(field Version)" = "$version")" "$info"
check "control: the machine's architecture" "$(yes_if test "$(field Architecture)" = "$arch")" "$info"
check "control: a maintainer and a description" \
  "$(yes_if test -n "$(field Maintainer)" -a -n "$(field Description)")" "$info"

# Every alternative of every dependency, by name alone.
declared=$(field Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
check "control: dependencies declared" "$(yes_if test -n "$declared")" "$info"

# apt, asked to install the file, finds every dependency it declares.
simulated=$(apt-get install -s "$deb" 2>&1)
check "apt-get install -s: the dependencies resolve" \
  "$(yes_if grep -q '^Inst nuvex ' <<<"$simulated")" "$simulated"

# The files: those `cmake --install` puts under a prefix, no more, no fewer,
# so that whatever is given an install rule joins the package.
dpkg-deb -c "$deb" >"$work/contents"
dpkg-deb -x "$deb" "$work/root"
cmake --install "$build" --prefix "$work/installed/usr" >"$work/install.log" 2>&1
listing() { (cd "$1" && find . \( -type f -o -type l \) | sort); }
listed=$(diff <(listing "$work/installed") <(listing "$work/root"))
check "the package holds what cmake --install installs" "$(yes_if test -z "$listed")" "$listed"
for file in usr/bin/nuvex usr/bin/nuvex-plot usr/share/nuvex/python/nuvex_plot/main.py \
            usr/share/man/man1/nuvex.1.gz; do
  check "the package holds /$file" "$(yes_if test -f "$work/root/$file")"
done
[ ! -d "$work/root/usr/lib/python3/dist-packages" ] ||
  check "the Python package is in /usr/lib/python3/dist-packages/nuvex" \
    "$(yes_if test -f "$work/root/usr/lib/python3/dist-packages/nuvex/__init__.py")"
owners=$(awk '$2 != "root/root"' "$work/contents")
check "every file owned by root" "$(yes_if test -z "$owners")" "$owners"
check "no compiled Python in the package" \
  "$(yes_if test -z "$(grep -E '__pycache__|\.pyc$' "$work/contents")")"

# The programs, run from where the package puts them.
root=$work/root/usr
check "nuvex --version names the version" \
  "$(yes_if test "$("$root/bin/nuvex" --version)" = "nuvex $version")"
plot=$(MPLBACKEND=Agg MPLCONFIGDIR=$work/mpl PYTHONDONTWRITEBYTECODE=1 "$root/bin/nuvex-plot" --help 2>&1)
check "nuvex-plot finds its modules where the package puts them" \
  "$(yes_if grep -q '^usage: nuvex-plot' <<<"$plot")" "$plot"
if [ -d "$root/lib/python3/dist-packages/nuvex" ]; then
  imported=$(cd "$work" && PYTHONPATH=$root/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 \
             "$python" -c 'import nuvex; print(nuvex.__file__)' 2>&1)
  check "the Python package imports from where the package puts it" \
    "$(yes_if grep -q "^$root/lib/python3/dist-packages/nuvex/" <<<"$imported")" "$imported"
fi

# The manual page: the version's, and every long option of --help in it.
page=$(zcat "$root/share/man/man1/nuvex.1.gz" 2>&1)
check "manual page: the header names the version" \
  "$(yes_if grep -q "^\.TH NUVEX \"1\" .*\"nuvex $version\"" <<<"$page")" "$(head -3 <<<"$page")"
text=$(sed -E 's/\\-/-/g; s/\\f[BIRP(CW]+//g; s/\\[/,]//g' <<<"$page")
lacking=$("$root/bin/nuvex" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u |
          while read -r option; do grep -qF -- "$option" <<<"$text" || echo "$option"; done)
check "manual page: every option of --help" "$(yes_if test -z "$lacking")" "$lacking"
if command -v man >/dev/null; then
  shown=$(MANWIDTH=80 man -l "$root/share/man/man1/nuvex.1.gz" 2>&1)
  check "manual page: man shows its sections" \
    "$(yes_if grep -q '^SYNOPSIS' <<<"$shown")" "$(head -20 <<<"$shown")"
fi

# The package that owns a file of this machine, through the other spelling
# of a merged /usr and the targets of links.
owner() {
  local path=$1 candidate
  for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
    dpkg-query -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1 | grep . && return 0
  done
  return 1
}
# The packages that the declared ones bring with them, the whole way down:
# a library that a linked library links (libhts3's libdeflate0) comes so.
closure=$declared
frontier=$declared
while [ -n "$frontier" ]; do
  next=$(for package in $frontier; do
           dpkg-query -W -f='${Depends},${Pre-Depends}\n' "$package" 2>/dev/null
         done | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u |
         comm -23 - <(sort -u <<<"$closure"))
  closure=$(printf '%s\n%s\n' "$closure" "$next" | sed '/^$/d' | sort -u)
  frontier=$next
done
essential() { [ "$(dpkg-query -W -f='${Essential}' "$1" 2>/dev/null)" = yes ] || [ "$1" = libc6 ]; }

# Each ELF file of the package: the libraries it names (NEEDED) come from a
# declared package; every library ldd finds for it from a declared package
# or one the declared ones bring; none missing.
elves=$(find "$work/root" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
check "the package has binaries" "$(yes_if test -n "$elves")"
linked=0
for elf in $elves; do
  name=${elf#"$work/root"}
  libraries=$(ldd "$elf" 2>&1)
  missing=$(grep 'not found' <<<"$libraries")
  check "$name: every library it links is found" "$(yes_if test -z "$missing")" "$missing"
  needed=$(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}')
  while read -r soname path; do
    [ -n "$path" ] || continue
    linked=$((linked + 1))
    package=$(owner "$path")
    if [ -z "$package" ]; then
      check "$name: $path belongs to a Debian package" no
      continue
    fi
    if grep -qxF "$soname" <<<"$needed"; then
      check "$name links $soname: $package is declared" \
        "$(yes_if bash -c "grep -qxF '$package' <<<'$declared' || [ '$package' = libc6 ]")" "Depends: $(field Depends)"
    else
      check "$name links $soname through another: $package comes with the declared ones" \
        "$(yes_if bash -c "grep -qxF '$package' <<<'$closure'" || yes_if essential "$package")" "Depends: $(field Depends)"
    fi
  done < <(awk '$2 == "=>" && $3 ~ /^\// {print $1, $3} $1 ~ /^\// {n = split($1, p, "/"); print p[n], $1}' <<<"$libraries")
done
check "ldd found libraries to check" "$(yes_if test "$linked" -gt 0)"

# Each module the package's Python code imports, outside the standard library
# and the package's own, comes from a declared package.
modules=$("$python" - "$work/root" <<'EOF'
import ast, importlib.util, pathlib, sys
root = pathlib.Path(sys.argv[1])
files = sorted(root.rglob("*.py")) + [p for p in (root / "usr/bin").iterdir()
                                      if p.read_bytes().startswith(b"#!/usr/bin/python3")]
own = {p.name.split(".")[0] for f in files for p in [f.parent, f]}
names = set()
for f in files:
    for node in ast.walk(ast.parse(f.read_bytes(), str(f))):
        if isinstance(node, ast.Import):
            names.update(a.name.split(".")[0] for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
for name in sorted(names - own - set(sys.stdlib_module_names)):
    found = importlib.util.find_spec(name)
    print(name, found.origin if found and found.origin else "-")
EOF
)
check "the Python code imports modules beyond the standard library" "$(yes_if test -n "$modules")"
while read -r module origin; do
  [ -n "$module" ] || continue
  package=$( [ "$origin" != - ] && owner "$origin")
  check "Python module $module comes from a declared package (${package:-none})" \
    "$(yes_if bash -c "[ -n '$package' ] && grep -qxF '$package' <<<'$declared'")" "Depends: $(field Depends)"
done <<<"$modules"

finish
