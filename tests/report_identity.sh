#!/bin/sh
# Report identity: do two dxe-host builds say exactly the same thing?
#
# A refactor must leave every dxe-host report of every scenario byte-identical.
# This script runs every scenario of the repository (scenarios/**/*.json, and the
# bundled default with no scenario named) through `dxe-host boot` in text and
# --json, through the loaded images and --native, keeps stdout, stderr, the exit
# code and the variable store after every step (--dump-variables), and also runs
# `dxe-host verify-image` on the images of every scenario folder that holds a
# "db.esl" (each origin, text and --json, both modes). Then it compares.
#
# Usage:
#   tests/report_identity.sh compare OLD NEW      run both, diff, exit 1 on any difference
#   tests/report_identity.sh record  OLD FOLDER   keep OLD's reports in FOLDER (new or empty)
#   tests/report_identity.sh check   NEW FOLDER   run NEW, diff against FOLDER, exit 1 on any difference
#
# OLD and NEW are build folders (holding host/tools/dxe-host and efi/, as `make
# build` leaves them) or dxe-host binaries, optionally followed by =IMAGES to name
# the folder of .efi images (without it a binary uses the images it was built with).
#
# The usual refactor round, from a worktree:
#   make build JOBS=4 && tests/report_identity.sh record build /tmp/before
#   ...change the code...
#   make build JOBS=4 && tests/report_identity.sh check build /tmp/before
#
# The text report prints service calls only with --calls in builds that know that
# option: the script passes --calls whenever the binary's usage names it, so a
# build with the option and one without print the same text. --json is compared
# always. Set SCENARIOS to a space-separated list of files to run those instead of
# scenarios/**/*.json. Runs take a few seconds; nothing is left behind but FOLDER.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

# resolve ARG -> sets bin and images (images may be empty)
resolve() {
  arg=$1
  images=
  case $arg in
    *=*) images=${arg#*=}; arg=${arg%%=*} ;;
  esac
  if [ -d "$arg" ]; then
    bin=$arg/host/tools/dxe-host
    [ -n "$images" ] || images=$arg/efi
  else
    bin=$arg
  fi
  [ -x "$bin" ] || { echo "report_identity: no dxe-host at $bin" >&2; exit 2; }
  if [ -n "$images" ] && [ ! -d "$images" ]; then
    echo "report_identity: no images folder $images" >&2
    exit 2
  fi
}

scenario_list() {
  if [ -n "${SCENARIOS:-}" ]; then
    for s in $SCENARIOS; do echo "$s"; done
  else
    find "$here/scenarios" -name '*.json' -type f | LC_ALL=C sort
  fi
}

# run_one OUTDIR NAME ARGS...: stdout, stderr and exit code of one dxe-host run
run_one() {
  out=$1
  name=$2
  shift 2
  set +e
  "$bin" "$@" >"$out/$name.out" 2>"$out/$name.err"
  echo $? >"$out/$name.rc"
  set -e
}

# One variable dump as a listing: file name, size and bytes in hex, so a
# difference shows which variable of which step changed.
list_dump() {
  dump=$1
  (cd "$dump" && find . -type f | LC_ALL=C sort | while read -r f; do
    echo "== $f"
    od -An -tx1 -v "$f"
  done)
}

# run_all ARG OUTDIR
run_all() {
  resolve "$1"
  out=$2
  mkdir -p "$out"
  calls=
  if "$bin" help 2>/dev/null | grep -q -- '--calls'; then calls=--calls; fi
  image_args=
  [ -z "$images" ] || image_args="--images $images"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT INT TERM

  { echo "(bundled default)"; scenario_list; } | while read -r scenario; do
    if [ "$scenario" = "(bundled default)" ]; then
      key=bundled-default
      scenario_arg=
    else
      key=$(echo "${scenario#"$here"/}" | tr '/' '_')
      scenario_arg=$scenario
    fi
    for mode in loader native; do
      mode_arg=
      [ $mode = loader ] || mode_arg=--native
      # shellcheck disable=SC2086
      run_one "$out" "$key.$mode.text" boot $scenario_arg $mode_arg $calls $image_args
      rm -rf "$scratch/dump"
      # shellcheck disable=SC2086
      run_one "$out" "$key.$mode.json" boot $scenario_arg $mode_arg --json $image_args --dump-variables "$scratch/dump"
      if [ -d "$scratch/dump" ]; then list_dump "$scratch/dump" >"$out/$key.$mode.variables"; fi
    done
  done

  find "$here/scenarios" -name db.esl -type f | LC_ALL=C sort | while read -r db; do
    folder=$(dirname "$db")
    key=$(echo "${folder#"$here"/}" | tr '/' '_')
    set -- "$folder"/*.efi
    [ -e "$1" ] || continue
    dbx=
    [ ! -f "$folder/dbx.esl" ] || dbx="--dbx $folder/dbx.esl"
    for origin in fv option-rom removable fixed unknown; do
      for mode in loader native; do
        mode_arg=
        [ $mode = loader ] || mode_arg=--native
        # shellcheck disable=SC2086
        run_one "$out" "$key.verify.$origin.$mode.text" verify-image --db "$db" $dbx --origin $origin $mode_arg \
          $image_args "$@"
        # shellcheck disable=SC2086
        run_one "$out" "$key.verify.$origin.$mode.json" verify-image --db "$db" $dbx --origin $origin $mode_arg \
          --json $image_args "$@"
      done
    done
  done
  rm -rf "$scratch"
  trap - EXIT INT TERM
  # Paths of the inputs appear in the reports (the bundled default under the
  # binary's own source folder): make them the same for both sides.
  images_abs=/nonexistent-images-folder
  [ -z "$images" ] || images_abs=$(cd "$images" && pwd)
  find "$out" -type f -exec sed -i -e "s|$images_abs|<images>|g" -e "s|$scratch|<scratch>|g" -e "s|$here|<repo>|g" \
    -e 's|/[^ "]*/scenarios/|<repo>/scenarios/|g' {} +
}

# differ OLDDIR NEWDIR: prints the differences, returns 1 when there are any
differ() {
  if diff -r -u "$1" "$2"; then
    count=$(find "$1" -type f | wc -l)
    echo "report_identity: $count reports byte-identical" >&2
    return 0
  fi
  echo "report_identity: reports differ (above)" >&2
  return 1
}

[ $# -eq 3 ] || usage
case $1 in
  compare)
    work=$(mktemp -d)
    run_all "$2" "$work/old"
    run_all "$3" "$work/new"
    status=0
    differ "$work/old" "$work/new" || status=1
    rm -rf "$work"
    exit $status
    ;;
  record)
    if [ -d "$3" ] && [ -n "$(ls -A "$3")" ]; then
      echo "report_identity: $3 is not empty" >&2
      exit 2
    fi
    run_all "$2" "$3"
    echo "report_identity: $(find "$3" -type f | wc -l) reports kept in $3" >&2
    ;;
  check)
    [ -d "$3" ] || { echo "report_identity: no recorded reports in $3" >&2; exit 2; }
    work=$(mktemp -d)
    run_all "$2" "$work/new"
    status=0
    differ "$3" "$work/new" || status=1
    rm -rf "$work"
    exit $status
    ;;
  *) usage ;;
esac
