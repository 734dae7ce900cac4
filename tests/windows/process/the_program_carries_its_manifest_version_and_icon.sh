#!/usr/bin/env bash
# fwupdater.exe's manifest, version resource and icon, read back from the
# program as built (x86_64-w64-mingw32-objdump, wrestool, icotool): the
# manifest asks for no elevation, names Windows 10 and 11 and per-monitor
# DPI awareness v2; the version resource names the product and the
# project's version; the icon goes up to 256 pixels.
. "$(dirname "$0")/common.sh"

exe="$build/packaging/portable/fwupdater.exe"
[ -f "$exe" ] || exe=$updater
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
manifest=$(wrestool -x --raw --type=24 "$exe" 2>/dev/null | tr -d '\r')
# The version resource's strings are UTF-16: one line per string.
version=$(wrestool -x --raw --type=16 "$exe" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '\n' | awk 'NF')
# The fixed fields' product version, after the signature FEEF04BD.
fixed=$(wrestool -x --raw --type=16 "$exe" 2>/dev/null | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 16) if at >= 0 else (0, 0)
print(f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")')
sizes=$(mkdir icons && wrestool -x --output=icons --type=14 "$exe" 2>/dev/null \
        && for f in icons/*; do icotool -l "$f"; done)
missing=""
for want in 'level="asInvoker"' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '>PerMonitorV2<'; do
    grep -qF -- "$want" <<<"$manifest" || missing+=" manifest:$want"
done
# Each key's line begins with the entry's length fields; its value's is clean.
for key in ProductName ProductVersion LegalCopyright OriginalFilename; do
    grep -qF -- "$key" <<<"$version" || missing+=" version:$key"
done
for value in "Firmware Updater" "$project_version" fwupdater.exe; do
    grep -qxF -- "$value" <<<"$version" || missing+=" version:$value"
done
grep -q "width=256" <<<"$sizes" || missing+=" icon:256"
[ "$fixed" = "$project_version.0" ] || missing+=" fixed product version ($fixed)"
if [ -z "$missing" ] && grep -q "Resource Directory" <<<"$headers"; then
    pass "fwupdater.exe: manifest (asInvoker, Windows 10 and 11, PerMonitorV2), version $fixed of \"Firmware Updater\", icon up to 256 px"
else
    fail "fwupdater.exe's resources lack:$missing"
fi
