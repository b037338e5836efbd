#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack -G DEB` put in place: exactly the
# executables and the compressed manual pages, under the prefix.
#   check_install.sh install BUILD_DIR
#   check_install.sh package BUILD_DIR
set -euo pipefail
mode=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# The files under $1, relative to it, sorted, one a line.
tree() { (cd "$1" && find . -type f -o -type l | sort); }

expect_tree() {
  local root=$1 prefix=$2
  local want
  want=$(printf '%s\n' ".$prefix/bin/addrexport" ".$prefix/bin/addrexport-batch" \
    ".$prefix/share/man/man1/addrexport.1.gz" \
    ".$prefix/share/man/man1/addrexport-batch.1.gz" | sort)
  local got
  got=$(tree "$root")
  [ "$got" = "$want" ] || fail "$root holds:
$got
expected:
$want"
  for command in addrexport addrexport-batch; do
    [ -x "$root$prefix/bin/$command" ] || fail "$command is not executable"
    # grep reads the page whole: with -q it would stop at the first match,
    # and gzip, cut off, would fail the pipeline now and then.
    gzip -dc "$root$prefix/share/man/man1/$command.1.gz" |
      grep "^\.TH ${command^^} 1 " >/dev/null ||
      fail "the manual page is not $command(1)"
  done
  "$root$prefix/bin/addrexport-batch" --version | grep '^addrexport-batch ' >/dev/null ||
    fail "addrexport-batch --version"
}

case $mode in
install)
  # Into a staging folder, as a package build does...
  DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
  expect_tree "$tmp/stage" /usr
  # ...and straight into a prefix of one's own.
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  expect_tree "$tmp/prefix" ""
  if command -v groff >/dev/null; then
    for page in addrexport addrexport-batch; do
      warnings=$(gzip -dc "$tmp/prefix/share/man/man1/$page.1.gz" |
        groff -man -Tutf8 -ww -z 2>&1)
      [ -z "$warnings" ] || fail "$page(1) has roff warnings: $warnings"
    done
  fi
  ;;
package)
  command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" \
    >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
  debs=("$tmp"/out/addrexport_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $tmp/out"
  deb=${debs[0]}
  dpkg-deb -x "$deb" "$tmp/unpacked"
  expect_tree "$tmp/unpacked" /usr
  [ "$(dpkg-deb -f "$deb" Package)" = addrexport ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "check_install $mode: ok"
