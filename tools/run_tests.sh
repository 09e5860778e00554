#!/usr/bin/env bash
# Runs the test suite (or, with --bench, every benchmark program) of a build
# tree against a throwaway PostgreSQL server reached through an ODBC DSN.
#
#   bash tools/run_tests.sh <builddir> [ctest args]  # ctest (e.g. -R dac)
#   bash tools/run_tests.sh --bench <builddir> [re]   # every program under <builddir>/bench
#                                                     # (or those whose path matches re)
#   bash tools/run_tests.sh --run <builddir> cmd...   # cmd with the servers of --bench
#
# The server lives for this run only: initdb into a fresh folder, trust
# authentication on 127.0.0.1 and a private socket folder, a free port. An
# odbcinst.ini and odbc.ini are written into a folder of the run's own in the build tree and exported
# through ODBCSYSINI/ODBCINI; the DSN name goes to REPOS_TEST_PG_DSN, and the
# server's address to REPOS_TEST_PG_HOST, _PORT and _USER for psql. The
# server is stopped from a trap, also when tests fail or the run is
# interrupted. The exit status is ctest's (or the first failing benchmark's).
#
# When REPOS_TEST_PG_DSN is already set, no server is started: the tests use
# that DSN (or connection string) with the caller's ODBC configuration.
#
# When the server cannot be started the tests still run: those that need it
# fail rather than skip.
#
# The test server runs with fsync off. With --bench a second server is
# started with fsync, synchronous commit and full page writes on, its folder
# in the build tree (an ordinary disk): the write benchmarks that weigh
# commits take its DSN from REPOS_BENCH_PG_FSYNC_DSN (a caller may set it to
# a server of its own).

set -u

mode=test
if [ "${1:-}" = "--bench" ] || [ "${1:-}" = "--run" ]; then
    mode=${1#--}
    shift
fi
if [ $# -lt 1 ]; then
    echo "usage: $0 [--bench|--run] <builddir>" >&2
    exit 2
fi
builddir=$(cd "$1" 2>/dev/null && pwd) || { echo "run_tests: no build folder $1" >&2; exit 2; }
shift
here=$(cd "$(dirname "$0")" && pwd)
# Sanitizer builds: leaks inside third-party drivers are not ours to fix.
if [ -z "${LSAN_OPTIONS:-}" ] && [ -f "$here/lsan.supp" ]; then
    export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
fi

note() { echo "run_tests: $*" >&2; }

pg_dir=""
pg_bin=""
pg_started=0
pg_dir_is_temp=0
as_pg=()
# The servers started, each as its folder; stopped and removed at the end.
server_dirs=()
odbcdir=""

stop_server() {
    local dir
    for dir in "${server_dirs[@]}"; do
        "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
            "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1
        rm -rf "$dir"
    done
    server_dirs=()
    pg_started=0
    [ -n "$odbcdir" ] && rm -rf "$odbcdir"
    odbcdir=""
}
child=""
on_signal() {
    # The run goes on in its own process group: end all of it, then the server.
    if [ -n "$child" ]; then
        kill -TERM -- "-$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    stop_server
    exit 130
}
trap stop_server EXIT
trap on_signal INT TERM HUP

# A port nobody listens on. A race with another process remains possible, so
# the start below tries a few ports.
free_port() {
    local port i
    for i in $(seq 1 50); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# True when user can enter every folder on the way to dir and write in it.
reachable_by() {
    local user=$1 dir=$2
    if [ ${#as_pg[@]} -eq 0 ]; then
        [ -w "$dir" ] && [ -x "$dir" ]
    else
        runuser -u "$user" -- test -w "$dir" -a -x "$dir" 2>/dev/null
    fi
}

driver=""

# The server's binaries, psqlODBC and the user to run the server as.
find_server_tools() {
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
        pg_bin=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
    fi
    if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
        note "PostgreSQL server binaries not found; tests that need the server will fail"
        return 1
    fi
    driver=$(dpkg -L odbc-postgresql 2>/dev/null | grep '/psqlodbca\.so$' | head -n 1)
    if [ -z "$driver" ] || [ ! -f "$driver" ]; then
        note "psqlODBC (package odbc-postgresql) not found; tests that need the server will fail"
        return 1
    fi

    # The server refuses to run as root: run it as postgres then.
    if [ "$(id -u)" = 0 ]; then
        if ! id postgres >/dev/null 2>&1; then
            note "no postgres user; tests that need the server will fail"
            return 1
        fi
        as_pg=(runuser -u postgres --)
    fi
    return 0
}

# Starts one server in a folder of its own and sets pg_dir and pg_port.
# durable=1 keeps fsync, synchronous commit and full page writes on; else
# they are off, as a throwaway server needs no durability.
launch_server() {
    local durable=$1 candidate settings started=0
    # A folder of its own, so that two runs on one build tree do not meet.
    candidate=$(mktemp -d "$builddir/pgtest.XXXXXX" 2>/dev/null) || candidate=""
    if [ -n "$candidate" ]; then
        [ ${#as_pg[@]} -gt 0 ] && chown postgres: "$candidate"
        chmod 700 "$candidate"
    fi
    if [ -n "$candidate" ] && reachable_by postgres "$candidate"; then
        pg_dir=$candidate
    else
        [ -n "$candidate" ] && rm -rf "$candidate"
        pg_dir=$(mktemp -d /tmp/repos-pgtest.XXXXXX)
        pg_dir_is_temp=1
        [ ${#as_pg[@]} -gt 0 ] && chown postgres: "$pg_dir"
        chmod 700 "$pg_dir"
        note "the build folder is not reachable by the postgres user; server folder is $pg_dir"
    fi
    server_dirs+=("$pg_dir")

    if ! "${as_pg[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U postgres -E UTF8 \
            --locale=C --no-sync >"$pg_dir/initdb.log" 2>&1; then
        note "initdb failed:"; cat "$pg_dir/initdb.log" >&2
        return 1
    fi
    # Trust only for the loopback address and the private socket folder.
    cat >"$pg_dir/pg_hba.conf" <<EOF
local all all trust
host all all 127.0.0.1/32 trust
EOF
    [ ${#as_pg[@]} -gt 0 ] && chown postgres: "$pg_dir/pg_hba.conf"
    "${as_pg[@]}" cp "$pg_dir/pg_hba.conf" "$pg_dir/data/pg_hba.conf"

    if [ "$durable" = 1 ]; then
        settings="-c fsync=on -c synchronous_commit=on -c full_page_writes=on"
    else
        settings="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    fi
    local attempt
    for attempt in 1 2 3 4 5; do
        pg_port=$(free_port) || { note "no free port found"; return 1; }
        if "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
                -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_dir -c max_connections=300 $settings" \
                start >/dev/null 2>&1; then
            started=1
            break
        fi
        note "server did not start on port $pg_port (attempt $attempt)"
    done
    if [ "$started" != 1 ]; then
        note "server log:"; tail -n 30 "$pg_dir/server.log" >&2 2>/dev/null
        return 1
    fi
    pg_started=1
    local i
    for i in $(seq 1 120); do
        if "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" -U postgres 2>/dev/null; then
            break
        fi
        sleep 0.5
    done
    return 0
}

# One DSN of the odbc.ini in the build tree.
odbc_entry() {
    cat <<EOF
[$1]
Description=$2
Driver=PostgreSQL
Servername=127.0.0.1
Port=$3
Database=postgres
Username=postgres
EOF
}

start_server() {
    find_server_tools || return 1
    launch_server 0 || return 1
    # A folder of this run's own: a second run on the build tree must not
    # rewrite the ports this run's programs read when they connect.
    odbcdir=$(mktemp -d "$builddir/odbc.XXXXXX") || return 1
    cat >"$odbcdir/odbcinst.ini" <<EOF
[PostgreSQL]
Description=PostgreSQL ODBC driver (ANSI)
Driver=$driver
EOF
    odbc_entry repos_test_pg "Throwaway PostgreSQL of the test run" "$pg_port" >"$odbcdir/odbc.ini"
    export ODBCSYSINI="$odbcdir"
    export ODBCINI="$odbcdir/odbc.ini"
    export REPOS_TEST_PG_DSN=repos_test_pg
    # For tests that run the server's own client (psql) on a script.
    export REPOS_TEST_PG_HOST=127.0.0.1
    export REPOS_TEST_PG_PORT=$pg_port
    export REPOS_TEST_PG_USER=postgres
    note "PostgreSQL on 127.0.0.1:$pg_port, DSN $REPOS_TEST_PG_DSN (ODBCSYSINI=$ODBCSYSINI)"
    return 0
}

# The durable server of the write benchmarks, beside the test server.
start_durable_server() {
    launch_server 1 || return 1
    echo >>"$odbcdir/odbc.ini"
    odbc_entry repos_bench_pg_fsync "Throwaway PostgreSQL with fsync on" "$pg_port" >>"$odbcdir/odbc.ini"
    export REPOS_BENCH_PG_FSYNC_DSN=repos_bench_pg_fsync
    note "PostgreSQL with fsync on at 127.0.0.1:$pg_port, DSN $REPOS_BENCH_PG_FSYNC_DSN"
    return 0
}

if [ -n "${REPOS_TEST_PG_DSN:-}" ]; then
    note "using the DSN given in REPOS_TEST_PG_DSN; no server started"
else
    start_server || true
    if [ "$mode" != test ] && [ "$pg_started" = 1 ] && [ -z "${REPOS_BENCH_PG_FSYNC_DSN:-}" ]; then
        start_durable_server || note "no server with fsync on; the pairs that need it are left out"
    fi
fi

# REPOS_TEST_JOBS: how many tests run at once (make test TEST_JOBS=N sets it).
jobs=${REPOS_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0
if [ "$mode" = test ]; then
    # In the background so that a signal reaches the trap at once.
    (cd "$builddir" && exec setsid ctest --output-on-failure -j"$jobs" "$@" </dev/null) &
    child=$!
    wait "$child"
    status=$?
    child=
elif [ "$mode" = run ]; then
    (exec setsid "$@" </dev/null) &
    child=$!
    wait "$child"
    status=$?
    child=
else
    found=0
    while IFS= read -r program; do
        found=1
        echo "== $(basename "$program")"
        "$program" </dev/null || { s=$?; [ "$status" = 0 ] && status=$s; }
    done < <(find "$builddir/bench" -type f -perm -u+x ! -path '*/CMakeFiles/*' 2>/dev/null | sort |
             grep -E -- "${1:-.}")
    [ "$found" = 1 ] || note "no benchmark programs under $builddir/bench"
fi

if [ "$pg_dir_is_temp" = 1 ]; then
    note "the server folder was the temporary $pg_dir (removed)"
fi
exit "$status"
