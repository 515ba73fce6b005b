#!/usr/bin/env bash
# The Debian package as a person gets it: made from the tree by tools/package, installed on this
# machine, the installed CertDesk started from a fresh home folder under an X server of its own
# (the window and the software token's first-start message seen), the road walked with the
# installed certdesk-cli and in the installed CertDesk's window (tools/e2e), softtoken-util run,
# the software token seen through p11-kit, the desktop entry and metainfo validated, and the
# package removed, leaving nothing behind in the system folders.
#
# Usage: tools/tests/package-test.sh SHOTS_DIR
# Needs root (it installs the package); exits 77 (skipped) without it, and when a certdesk
# package this test did not install is there, which it must not replace.
set -euo pipefail

shots=$(realpath -m "${1:?usage: package-test.sh SHOTS_DIR}")
tree=$(realpath "$(dirname "$0")/../..")
# shellcheck source=../lib/xvfb.sh
source "$tree/tools/lib/xvfb.sh"
wait_seconds=60

if (($(id -u) != 0)); then
    echo "package-test: skipped: installing a package needs root" >&2
    exit 77
fi
if dpkg-query -W -f='${Status}' certdesk 2>/dev/null | grep -q 'install ok installed'; then
    echo "package-test: skipped: a certdesk package is installed already; not replacing it" >&2
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/certdesk-package-test.XXXXXX")
mkdir -p "$shots"
rm -f "$shots"/*.png
xvfb_pid=""
app_pid=""
installed=""

cleanup() {
    [[ -z "$app_pid" ]] || kill "$app_pid" 2>/dev/null || true
    [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [[ -z "$installed" ]] || dpkg --purge certdesk >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package-test: FAILED: $*" >&2
    if [[ -n "${DISPLAY:-}" ]]; then
        import -window root "$shots/failed.png" 2>/dev/null &&
            echo "package-test: the screen: $shots/failed.png" >&2
    fi
    [[ ! -s "$work/certdesk.log" ]] || { echo "CertDesk's output:" >&2; cat "$work/certdesk.log" >&2; }
    exit 1
}

# What the system folders hold, but for the caches that desktop triggers keep up to date.
system_files() {
    find /usr /etc /opt -xdev \( -type f -o -type l -o -type d \) 2>/dev/null |
        grep -v -E '/(icon-theme\.cache|mimeinfo\.cache|ld\.so\.cache)$|^/usr/share/info/dir' |
        grep -v -E '\.pyc$|/__pycache__' | sort
}

echo "package-test: making the package"
"$tree/tools/package" --out "$work/deb" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "tools/package"; }
sed -n '/lintian says/,$p' "$work/package.log"
deb=$(sed -n 's/^package: \(.*\.deb\)$/\1/p' "$work/package.log")
[[ -f "$deb" ]] || fail "no package file in the output of tools/package"

system_files >"$work/before"
echo "package-test: installing $deb"
installed=yes
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
dpkg -L certdesk | sort >"$work/files"

# A person of the test's own, as a first start from the desktop's menu finds things.
home="$work/home"
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
as_person() {
    env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" \
        ${DISPLAY:+DISPLAY="$DISPLAY"} "$@"
}

version=$(sed -n 's/^project(CertDesk VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
[[ "$(as_person certdesk-cli --version)" == "certdesk-cli $version" ]] ||
    fail "certdesk-cli --version: $(as_person certdesk-cli --version 2>&1)"
[[ "$(dpkg-query -W -f='${Version}' certdesk)" == "$version" ]] || fail "the package's version"

echo "package-test: starting the installed CertDesk under Xvfb"
start_xvfb "$work" "$wait_seconds"
# Started as the desktop starts it: the command of the desktop entry, from the home folder.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/ru.certdesk.CertDesk.desktop)
(cd "$home" && as_person $exec_line) >"$work/certdesk.log" 2>&1 &
app_pid=$!

wait_window() {
    local deadline=$((SECONDS + wait_seconds)) id=""
    until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n "$id" ]]; do
        kill -0 "$app_pid" 2>/dev/null || fail "CertDesk ended while waiting for \"$1\""
        ((SECONDS < deadline)) || fail "no window \"$1\" within $wait_seconds s"
        sleep 0.2
    done
    echo "$id"
}
wait_window "^Генерация запроса на сертификат и установка готового сертификата на jaCarta\$" \
    >/dev/null
info=$(wait_window "^Информация\$")
import -window root "$shots/first-start.png"
echo "package-test: $shots/first-start.png"
# The software token's first-start message, over the window: Enter closes it.
xdotool windowfocus --sync "$info"
xdotool key --clearmodifiers Return
deadline=$((SECONDS + wait_seconds))
while xdotool search --onlyvisible --name "^Информация\$" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "the first-start message did not close on Enter"
    sleep 0.2
done
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

store="$home/.local/share/softtoken"
[[ -f "$store/gost/store" && -f "$store/pki/store" ]] ||
    fail "the first start made no software token in $store"
as_person softtoken-util slots | grep -q 'token "CertDesk"' || fail "softtoken-util slots"
listed=$(as_person certdesk-cli list 2>&1) || fail "certdesk-cli list: $listed"
[[ "$listed" == "Установленных сертификатов не обнаружено !" ]] || fail "certdesk-cli list: $listed"

echo "package-test: the whole road with the installed programs"
road="$work/road"
mkdir -p "$road"
as_person certdesk-cli request --default-pin --out "$road/request.req" --owner legal \
    --surname Иванов --given-name Иван --patronymic Иванович --snils "112-233-445 95" \
    --email ivanov@example.ru --position Директор --region "77 г. Москва" --town Москва \
    --street "ул. Вавилова, д. 19" --organisation "ПАО Ромашка" --department Руководство \
    --ogrn 1027700132195 --inn 7707083893 --kpp 773601001 >"$work/road.log" 2>&1 ||
    { cat "$work/road.log" >&2; fail "certdesk-cli request"; }
as_person "$tree/tools/test-ca" --ca-dir "$work/ca" "$road/request.req" "$road/issued.cer" \
    >"$work/road.log" 2>&1 || { cat "$work/road.log" >&2; fail "tools/test-ca"; }
installed_text=$(as_person certdesk-cli install "$road/issued.cer" --default-pin 2>&1) ||
    fail "certdesk-cli install: $installed_text"
signed=$(as_person certdesk-cli test-sign --token 1 --default-pin --signature "$road/test.p7s" 2>&1) ||
    fail "certdesk-cli test-sign: $signed"
# The test signature is detached, over the text "TestData".
printf TestData >"$road/content"
certtool --p7-verify --load-ca-certificate "$work/ca/ca.pem" --infile "$road/test.p7s" \
    --inder --load-data "$road/content" >"$work/road.log" 2>&1 || { cat "$work/road.log" >&2; fail "certtool --p7-verify"; }

echo "package-test: the whole road in the installed CertDesk's window"
"$tree/tools/e2e/certdesk-e2e" /usr/bin "$shots/e2e" >"$work/e2e.log" 2>&1 ||
    { cat "$work/e2e.log" >&2; fail "the end-to-end run of the installed CertDesk"; }

echo "package-test: the software token through p11-kit"
tokens=$(as_person p11tool --list-tokens 2>&1) || fail "p11tool --list-tokens: $tokens"
grep -q '^	Label: CertDesk$' <<<"$tokens" || fail "p11tool does not list the software token: $tokens"
grep -q 'Manufacturer: ' <<<"$tokens" || fail "p11tool --list-tokens: $tokens"
proxy="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/p11-kit-proxy.so"
slots=$(as_person pkcs11-tool --module "$proxy" --list-slots 2>&1) ||
    fail "pkcs11-tool through $proxy: $slots"
grep -q 'token label *: CertDesk$' <<<"$slots" ||
    fail "pkcs11-tool through p11-kit's proxy does not list the software token: $slots"

# Hints are suggestions; errors and warnings fail.
validated=$(desktop-file-validate /usr/share/applications/ru.certdesk.CertDesk.desktop 2>&1) ||
    fail "desktop-file-validate: $validated"
! grep -v ': hint: ' <<<"$validated" | grep -q . || fail "desktop-file-validate: $validated"
appstreamcli validate --no-net /usr/share/metainfo/ru.certdesk.CertDesk.metainfo.xml >"$work/as.log" 2>&1 ||
    { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
for page in CertDesk certdesk-cli softtoken-util; do
    as_person man -w "$page" >/dev/null 2>&1 || fail "no man page $page"
done

echo "package-test: removing the package"
dpkg --purge certdesk >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
installed=""
while read -r file; do
    [[ -d "$file" ]] && continue
    [[ ! -e "$file" ]] || fail "$file is left after the package was removed"
done <"$work/files"
system_files >"$work/after"
diff "$work/before" "$work/after" >"$work/diff" ||
    { cat "$work/diff" >&2; fail "the system folders differ from before the installation"; }
echo "package-test: passed"
