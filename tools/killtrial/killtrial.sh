#!/usr/bin/env bash
# Kill trials: an import killed with SIGKILL at a random moment must leave a
# repository that opens, passes PRAGMA integrity_check (SQLite), and holds
# the whole new object or none of it (an update: the whole new job or the
# whole old one).
#
#   bash tools/killtrial/killtrial.sh <builddir> [trials] [kinds] [backends]
#
# trials: per kind and backend (10); kinds: "profile task update"; backends:
# "sqlite pg". The SQLite file lies in TMPDIR (an ordinary disk). PostgreSQL
# needs the servers of tools/run_tests.sh; without REPOS_TEST_PG_DSN the
# script runs itself through tools/run_tests.sh --run.
#
# For each kind and backend: a calibration import runs to its end (or for
# KILLTRIAL_CAP seconds, 120 by default, when it takes longer), which gives
# the state "after" and the import's length; each trial then starts from a
# fresh copy of the prepared repository, waits for the program's "ready",
# sleeps a random part of that length and kills it. The state that follows
# is compared with the prepared one ("none", or "old" for an update) and
# the calibration's ("whole", or "new"); anything else is "PARTIAL". A trial
# whose import ended before the kill is counted apart, and shortens the
# length the later kills fall within to that import's own.
set -u
here=$(cd "$(dirname "$0")" && pwd)
builddir=$(cd "${1:?usage: killtrial.sh <builddir> [trials] [kinds] [backends]}" && pwd) || exit 2
trials=${2:-10}
kinds=${3:-profile task update}
backends=${4:-sqlite pg}
program="$builddir/tools/killtrial/killtrial"
cap=${KILLTRIAL_CAP:-120}
[ -x "$program" ] || { echo "killtrial: build the target killtrial first ($program)" >&2; exit 2; }

if [ -z "${REPOS_TEST_PG_DSN:-}" ] && [[ " $backends " == *" pg "* ]]; then
    exec bash "$here/../run_tests.sh" --run "$builddir" bash "$0" "$builddir" "$trials" "$kinds" "$backends"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/killtrial.XXXXXX")
child=""
cleanup() {
    [ -n "$child" ] && kill -9 "$child" 2>/dev/null
    if [ -n "${REPOS_TEST_PG_HOST:-}" ]; then
        for db in kt_base kt_trial; do
            psql_admin -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

psql_admin() {
    psql -h "$REPOS_TEST_PG_HOST" -p "$REPOS_TEST_PG_PORT" -U "$REPOS_TEST_PG_USER" -d postgres -qAt "$@"
}

pg_connection() {
    local dsn=$REPOS_TEST_PG_DSN
    [[ "$dsn" == *=* ]] || dsn="DSN=$dsn"
    echo "pg:${dsn%;};Database=$1;"
}

# A fresh copy of the prepared repository as the trial's target.
fresh() {
    if [ "$1" = sqlite ]; then
        rm -f "$work/trial.db" "$work/trial.db-journal" "$work/trial.db-wal" "$work/trial.db-shm"
        cp "$work/base.db" "$work/trial.db"
    else
        psql_admin -c "DROP DATABASE IF EXISTS kt_trial WITH (FORCE)" &&
            psql_admin -c "CREATE DATABASE kt_trial TEMPLATE kt_base"
    fi
}

target_of() {
    if [ "$1" = sqlite ]; then echo "file:$work/trial.db"; else pg_connection kt_trial; fi
}

# The state line without the integrity verdict, and the verdict apart.
state() {
    "$program" state "$1" 2>"$work/state.err" | tail -n 1
}

# Starts the import of kind on target in the background; sets child once the
# program has said "ready" (an empty child when it failed first).
start_import() {
    local kind=$1 target=$2 folder=$3
    : >"$work/run.out"
    "$program" run "$kind" "$target" "$folder" >"$work/run.out" 2>"$work/run.err" &
    child=$!
    local i
    for i in $(seq 1 6000); do
        grep -q '^ready' "$work/run.out" && return 0
        kill -0 "$child" 2>/dev/null || { child=""; return 1; }
        sleep 0.01
    done
    return 1
}

status=0
for backend in $backends; do
    if [ "$backend" = sqlite ]; then
        base="file:$work/base.db"
    else
        psql_admin -c "DROP DATABASE IF EXISTS kt_base WITH (FORCE)" && psql_admin -c "CREATE DATABASE kt_base" ||
            { echo "killtrial: no PostgreSQL" >&2; status=2; continue; }
        base=$(pg_connection kt_base)
    fi
    mkdir -p "$work/$backend"
    "$program" prepare "$base" "$work/$backend" 2>"$work/prepare.err" >/dev/null ||
        { echo "killtrial: prepare on $backend failed:" >&2; grep -v '^\[KV' "$work/prepare.err" >&2; status=2; continue; }
    for kind in $kinds; do
        fresh "$backend" || { status=2; continue; }
        target=$(target_of "$backend")
        before=$(state "$target")
        # Calibration: the whole import, or cap seconds of it.
        started=$(date +%s.%N)
        start_import "$kind" "$target" "$work/$backend" || { echo "killtrial: $kind on $backend did not start" >&2; cat "$work/run.err" >&2; status=2; continue; }
        ready=$(date +%s.%N)
        finished=0
        while kill -0 "$child" 2>/dev/null; do
            if awk -v s="$ready" -v c="$cap" -v n="$(date +%s.%N)" 'BEGIN { exit !(n - s > c) }'; then
                kill -9 "$child"
                break
            fi
            sleep 0.05
        done
        wait "$child" 2>/dev/null
        child=""
        grep -q '^done' "$work/run.out" && finished=1
        length=$(awk -v s="$ready" -v n="$(date +%s.%N)" 'BEGIN { printf "%.3f", n - s }')
        if [ "$finished" = 1 ]; then
            # The import's own length, without the program's start and end.
            length=$(awk '/^done/ { printf "%.3f", $2 / 1000 }' "$work/run.out")
            after=$(state "$target")
        else
            after="(not reached within ${cap}s)"
        fi
        if [ "$kind" = update ]; then none_word=old; whole_word=new; else none_word=none; whole_word=whole; fi
        declare -A count=([$none_word]=0 [$whole_word]=0 [PARTIAL]=0 [integrity_failed]=0 [unopenable]=0 [finished_first]=0)
        for trial in $(seq 1 "$trials"); do
            fresh "$backend" >/dev/null || { status=2; continue; }
            start_import "$kind" "$target" "$work/$backend" || { status=2; continue; }
            delay=$(awk -v l="$length" -v r="$RANDOM" 'BEGIN { printf "%.3f", l * r / 32768 }')
            sleep "$delay"
            kill -9 "$child" 2>/dev/null
            wait "$child" 2>/dev/null
            child=""
            if grep -q '^done' "$work/run.out"; then
                count[finished_first]=$((count[finished_first] + 1))
                # The calibration ran slower than this import: later kills
                # fall within the shorter length.
                length=$(awk -v l="$length" -v d="$(awk '/^done/ { print $2 }' "$work/run.out")" \
                    'BEGIN { d /= 1000; printf "%.3f", (d > 0 && d < l) ? d : l }')
            fi
            now=$(state "$target")
            if [ -z "$now" ]; then
                count[unopenable]=$((count[unopenable] + 1))
                verdict="does not open: $(grep -v '^\[KV' "$work/state.err" | tail -n 1)"
            else
                [[ "$now" == integrity=FAILED* ]] && count[integrity_failed]=$((count[integrity_failed] + 1))
                rows=${now#integrity=ok }
                if [ "$rows" = "${before#integrity=ok }" ]; then
                    verdict=$none_word
                elif [ "$rows" = "${after#integrity=ok }" ]; then
                    verdict=$whole_word
                else
                    verdict=PARTIAL
                fi
                count[$verdict]=$((count[$verdict] + 1))
            fi
            echo "  $backend $kind trial $trial: killed after ${delay}s: $verdict"
            [ "$verdict" = PARTIAL ] && echo "    $now"
        done
        echo "$backend $kind: import ${length}s$([ "$finished" = 1 ] || echo " (cut at the cap)"); $trials trials:" \
            "$none_word ${count[$none_word]}, $whole_word ${count[$whole_word]}, PARTIAL ${count[PARTIAL]}," \
            "integrity failed ${count[integrity_failed]}, not opening ${count[unopenable]}" \
            "(finished before the kill: ${count[finished_first]})"
        if [ "${count[PARTIAL]}" != 0 ] || [ "${count[integrity_failed]}" != 0 ] || [ "${count[unopenable]}" != 0 ]; then
            status=1
        fi
        unset count
    done
done
exit "$status"
