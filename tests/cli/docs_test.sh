#!/bin/sh
# The man pages and bash completions the build writes (`TOOL --generate man` and
# `--generate bash-completion`): groff and man render each page without a
# warning, each page names every command and option of its tool and, for
# dxe-host, every step kind and platform section; bash completes the commands,
# each command's options, option values, files and folders, and every help topic.
#
#   docs_test.sh DXE_HOST FFS_WRITER DOCS_DIR
set -eu
dxe_host=$1
ffs_writer=$2
docs=$(cd "$3" && pwd)
. "$(dirname "$0")/common.sh"

# --- the man pages --------------------------------------------------------------
for tool in dxe-host ffs-writer; do
  page=$docs/$tool.1
  [ -s "$page" ] || { fail "$page was not written"; continue; }
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$scratch/$tool.txt") || fail "man failed on $page"
  [ -z "$warnings" ] || fail "man warns on $page: $warnings"
  gzip -dc "$docs/$tool.1.gz" | cmp -s - "$page" || fail "$tool.1.gz is not $tool.1 compressed"
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS"; do
    grep -q "^$heading" "$scratch/$tool.txt" || fail "$tool(1) has no $heading section"
  done
done

# Words of the rendered page, one per line (hyphens and quotes as typed).
words() { tr -s ' \t' '\n\n' <"$scratch/$1.txt" | sed 's/^[("]*//; s/[,.;:)"]*$//'; }
words dxe-host >"$scratch/dxe-host.words"
words ffs-writer >"$scratch/ffs-writer.words"

# Every command and option, as each command's --help prints them.
options_of() {  # TOOL COMMAND
  "$1" "$2" --help | sed -n '/^Options:/,$p' | grep -o '^  -[^ ]*' | tr ',' '\n' | sed 's/^ *//' | grep -- '^-'
}
# The commands, as the tool's --help lists them.
commands_of() {  # TOOL
  "$1" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'
}
dxe_host_commands=$(commands_of "$dxe_host")
for c in boot verify-image help; do
  echo "$dxe_host_commands" | grep -qx "$c" || fail "dxe-host --help does not list $c: $dxe_host_commands"
done
for command in $dxe_host_commands; do
  grep -qx "$command" "$scratch/dxe-host.words" || fail "dxe-host(1) does not name the command $command"
  for option in $(options_of "$dxe_host" "$command"); do
    grep -qx -- "$option" "$scratch/dxe-host.words" || fail "dxe-host(1) does not name $command's $option"
  done
done
for command in drivers volume; do
  grep -qx "$command" "$scratch/ffs-writer.words" || fail "ffs-writer(1) does not name the command $command"
done
# Every step kind and platform section (the names `dxe-host help` lists).
"$dxe_host" help | awk '/^step kinds:/ {on = 1; next} /^areas:/ {on = 0} on' | tr -d ',' | tr -s ' ' '\n' |
  grep -v -e '^$' -e ':$' -e '^platform$' -e '^sections$' >"$scratch/topics"
[ "$(wc -l <"$scratch/topics")" -gt 20 ] || fail "dxe-host help lists no step kinds: $(cat "$scratch/topics")"
while read -r topic; do
  grep -qx -- "$topic" "$scratch/dxe-host.words" || fail "dxe-host(1) does not name $topic"
done <"$scratch/topics"

# --- the completions --------------------------------------------------------------
for tool in dxe-host ffs-writer; do
  bash -n "$docs/$tool.bash" || fail "$tool.bash is not valid bash"
done
mkdir "$scratch/tree" "$scratch/tree/folder"
: >"$scratch/tree/file.json"
# complete TOOL WORD... : what bash offers for the last word, one per line, sorted.
complete_words() {
  tool=$1
  shift
  (cd "$scratch/tree" && bash -c '
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    COMPREPLY=()
    complete -p "$1" >/dev/null || exit 3
    func=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")
    "$func"
    printf "%s\n" "${COMPREPLY[@]}"' "$docs/$tool.bash" "$@") | LC_ALL=C sort
}
# expect WANTED TOOL WORD...: each word of WANTED is offered (and with "only", nothing else).
check() {
  mode=$1 wanted=$2
  shift 2
  got=$(complete_words "$@")
  for w in $wanted; do
    printf '%s\n' "$got" | grep -qx -- "$w" || fail "completing [$*] does not offer $w (offers: $(echo $got))"
  done
  if [ "$mode" = only ]; then
    for g in $got; do
      case " $wanted " in *" $g "*) ;; *) fail "completing [$*] offers $g too (wanted: $wanted)" ;; esac
    done
  fi
}
check only "$(echo $dxe_host_commands)" dxe-host dxe-host ""
check only "--help -h --version" dxe-host dxe-host -
for command in $dxe_host_commands; do
  check only "$(echo $(options_of "$dxe_host" "$command"))" dxe-host dxe-host "$command" -
done
check some "--native --json --calls --dump-variables --images" dxe-host dxe-host boot -
check some "--db --dbx --dbt --efivars --apply-update --origin --secure-boot --audit-mode -j --jobs --json" \
  dxe-host dxe-host verify-image -
check only "fv option-rom removable fixed unknown" dxe-host dxe-host verify-image --origin ""
check only "fv fixed" dxe-host dxe-host verify-image --origin f
check only "fv option-rom removable fixed unknown" dxe-host dxe-host verify-image --origin = ""
check only "0 1" dxe-host dxe-host verify-image --json --secure-boot ""
check only "folder" dxe-host dxe-host boot --images ""
check only "folder" dxe-host dxe-host boot --dump-variables = ""
check only "file.json folder" dxe-host dxe-host boot ""
check only "file.json folder" dxe-host dxe-host verify-image --db ""
check only "file.json folder" dxe-host dxe-host verify-image --db db.esl a.efi ""
check only "" dxe-host dxe-host verify-image -j ""
check some "boot verify-image steps sections all security hotplug launch" dxe-host dxe-host help ""
check only "" dxe-host dxe-host boot file.json -- ""
check only "drivers volume" ffs-writer ffs-writer ""
check only "folder" ffs-writer ffs-writer drivers ""
check only "file.json folder" ffs-writer ffs-writer volume out.fv 8C8CE578-8A3D-4F1C-9935-896185C32DD3 ""
check only "" ffs-writer ffs-writer volume out.fv ""
# Every step kind and section is a help topic.
complete_words dxe-host dxe-host help "" >"$scratch/offered"
while read -r topic; do
  grep -qx -- "$topic" "$scratch/offered" || fail "completing [dxe-host help] does not offer $topic"
done <"$scratch/topics"

finish "man pages and completions"
