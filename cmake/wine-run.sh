#!/bin/sh
# Runs one Windows program of the tests under wine64: wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
#
# STATE_DIR (in the build folder) holds the Wine prefix, made on first use. The programs see a Russian
# system (ANSI code page 1251), need no display, and get a second drive letter S: on another filesystem
# (a folder in /dev/shm) so that a move between drives is a real copy. Several programs may run at once:
# they share the prefix's wineserver, and the prefix is made under a lock by whichever comes first.
set -eu

state=$1
shift

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or an HTML engine, and their installers would ask. No
# winemenubuilder: Wine starts it for every shortcut saved, to make Linux menu entries from it, and
# while it reads the new .lnk nobody can delete that file (and it would litter ~/.local/share).
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export LANG=ru_RU.UTF-8
export LC_ALL=ru_RU.UTF-8
unset DISPLAY WAYLAND_DISPLAY || true

mkdir -p "$state"
if [ ! -f "$state/ready" ]; then
    (
        flock 9
        if [ ! -f "$state/ready" ]; then
            rm -rf "$WINEPREFIX"
            "$wine" wineboot.exe --init >/dev/null 2>&1
            # The prefix is on disk once its wineserver has written the registry and gone.
            "${wine%wine64}wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
            touch "$state/ready"
        fi
    ) 9>"$state/lock"
fi

# S: lies on another filesystem than C: when /dev/shm is one (a tmpfs on most systems).
other="/dev/shm/skrilon-wine-$(id -u)-$(printf '%s' "$state" | cksum | cut -d' ' -f1)"
mkdir -p "$other"
if [ "$(stat -c %d "$other")" != "$(stat -c %d "$WINEPREFIX/drive_c")" ]; then
    ln -sfn "$other" "$WINEPREFIX/dosdevices/s:"
    export SKRILON_OTHER_DRIVE='S:'
else
    rm -f "$WINEPREFIX/dosdevices/s:"
fi

exec "$wine" "$@"
