#!/usr/bin/env bash
# Usage: maintainer-scripts.sh POSTINST POSTRM VENDOR-ID PRODUCT-ID
# Runs the tovarctl package's postinst and postrm against a stand-in udevadm that logs its calls:
# where udev answers, the rules are reloaded and only the board is triggered; where it does not
# (chroot, container, DPKG_ROOT), nothing is asked of it; no outcome of udevadm fails the script.
set -uo pipefail
postinst=$1 postrm=$2
vid=$(printf '%04x' "$(($3))") || exit 1
pid=$(printf '%04x' "$(($4))") || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for script in "$postinst" "$postrm"; do
    [[ -x $script ]] || fail "$script is not executable"
    [[ $(head -n 1 "$script") == '#!/bin/sh' ]] || fail "$script does not start with #!/bin/sh"
    sh -n "$script" || fail "$script is not valid sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# udev answers the ping when FAKE_UDEV=up; every other call fails when FAKE_UDEV_FAILS=1.
cat >"$work/bin/udevadm" <<EOF
#!/bin/sh
echo "udevadm \$*" >>"$work/log"
case "\$*" in
"control --ping") [ "\${FAKE_UDEV:-}" = up ] ;;
*) [ "\${FAKE_UDEV_FAILS:-}" != 1 ] ;;
esac
EOF
chmod +x "$work/bin/udevadm"

ping='udevadm control --ping'
reload='udevadm control --reload-rules'
trigger="udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=$vid --attr-match=idProduct=$pid"

# "name|script|argument|environment|udevadm calls, one per line (\n)"
cases=(
    "postinst, udev running|$postinst|configure|FAKE_UDEV=up|$ping\n$reload\n$trigger"
    "postinst, udev not answering|$postinst|configure|FAKE_UDEV=down|$ping"
    "postinst, reload and trigger fail|$postinst|configure|FAKE_UDEV=up FAKE_UDEV_FAILS=1|$ping\n$reload\n$trigger"
    "postinst into another root|$postinst|configure|FAKE_UDEV=up DPKG_ROOT=/srv/root|"
    "postinst, abort-upgrade|$postinst|abort-upgrade|FAKE_UDEV=up|"
    "postrm remove, udev running|$postrm|remove|FAKE_UDEV=up|$ping\n$reload"
    "postrm purge, udev not answering|$postrm|purge|FAKE_UDEV=down|$ping"
    "postrm, reload fails|$postrm|remove|FAKE_UDEV=up FAKE_UDEV_FAILS=1|$ping\n$reload"
    "postrm into another root|$postrm|remove|FAKE_UDEV=up DPKG_ROOT=/srv/root|"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name script argument environment expected <<<"$case"
    rm -f "$work/log"
    touch "$work/log"
    status=0
    # shellcheck disable=SC2086 # the environment assignments are meant to split
    env -i PATH="$work/bin:/usr/bin:/bin" $environment "$script" "$argument" >"$work/out" 2>&1 ||
        status=$?
    actual=$(cat "$work/log")
    expected=$(printf '%b' "$expected")
    if [[ $status != 0 ]]; then
        fail "$name: exit status $status"
        sed 's/^/    /' "$work/out"
    fi
    if [[ $actual != "$expected" ]]; then
        fail "$name: udevadm calls differ"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
    fi
done

# Without udevadm at all (a minimal chroot) the scripts still succeed.
rm "$work/bin/udevadm"
for script in "$postinst" "$postrm"; do
    env -i PATH="$work/bin" /bin/sh "$script" configure >"$work/out" 2>&1 ||
        fail "$script fails where udevadm is missing: $(cat "$work/out")"
done

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "maintainer scripts: ${#cases[@]} cases and a missing udevadm pass"
