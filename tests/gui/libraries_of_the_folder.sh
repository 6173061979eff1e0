#!/usr/bin/env bash
# A program started in a folder that holds libraries under the names it needs loads the system's, not
# those: a clerk's documents folder (or a share) is no place the program's code comes from.
#
#   libraries_of_the_folder.sh PROGRAM...
#
# For each program, every library it names is planted in an empty folder (a link to the library the
# loader finds for it elsewhere), and the loader is asked, from that folder, where it takes each from.
set -euo pipefail
export LC_ALL=C
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || { echo "$program names no library (readelf found none)" >&2; exit 1; }
  # Where the loader takes each from when nothing is planted.
  declare -A system=()
  while read -r name arrow path _; do
    [ "$arrow" = "=>" ] && system[$name]=$path
  done < <(cd / && LD_TRACE_LOADED_OBJECTS=1 "$program")
  for name in $needed; do
    [ -n "${system[$name]:-}" ] && ln -sf "${system[$name]}" "$folder/$name"
  done
  [ -n "$(ls "$folder")" ] || { echo "the loader placed none of $program's libraries" >&2; exit 1; }
  while read -r name rest; do
    case "$rest" in
      "=> /"*) case "$rest" in "=> $folder/"*) ;; *) continue ;; esac ;;
      "(0x"*) [ -e "$folder/$name" ] || continue ;;
      *) continue ;;
    esac
    echo "$program, started in a folder that holds $name, loads that one: $name $rest" >&2
    status=1
  done < <(cd "$folder" && LD_TRACE_LOADED_OBJECTS=1 "$program")
  rm -f "$folder"/*
  unset system
done
[ "$status" -ne 0 ] || echo "no program loads a library of the folder it is started in"
exit "$status"
