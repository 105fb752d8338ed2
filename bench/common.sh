# Shared by the benchmark scripts; sourced once they have set `here` (the source tree) and
# `build` (the build folder). Most start with need_tool_and_simulator,
# run_in_private_namespace and enter_work_folder, in that order.

# Sets `tool` and `sim` to the build's programs; ends the benchmark when one is missing.
need_tool_and_simulator() {
    tool="$build/bin/ostrel-upgrade-tool"
    sim="$build/bin/ostrel-pdusim"
    [ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
}

# Runs the benchmark again, with the ARGUMENTS given (its own, as resolved), inside a
# private network namespace, unless it already runs in one.
run_in_private_namespace() {
    if [ -z "${OSTREL_IN_NETNS:-}" ]; then
        exec "$here/scripts/netns-run" "$0" "$@"
    fi
}

# A fresh working folder, `work`, made the current one; at the end the simulator started
# as `sim_pid` is stopped and the folder removed.
enter_work_folder() {
    work="$(mktemp -d)"
    trap 'kill $sim_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
    cd "$work"
}

calc() { awk "BEGIN { print $1 }"; }

# Waits until the simulator started in the background has printed "ready" into sim.out,
# at most SECONDS (default 10); ends the benchmark with its output when it does not.
wait_for_simulator() {
    for _ in $(seq 1 $((${1:-10} * 20))); do grep -qx ready sim.out && return 0; sleep 0.05; done
    echo "the simulator did not start" >&2
    cat sim.out >&2
    if [ -f sim.err ]; then cat sim.err >&2; fi
    exit 1
}

# Builds a benchmark program (SOURCE, OUTPUT) against the built client libraries.
build_bench_program() {
    g++ -std=c++20 -O2 -I"$here/src" "$1" -o "$2" \
        "$build/src/libostrel_clients.a" "$build/src/libostrel_common.a" \
        "$build/src/libostrel_timing.a" \
        $(pkg-config --libs libcurl netsnmp libssh openssl) -lspdlog -lfmt -lpthread -ldl
}
