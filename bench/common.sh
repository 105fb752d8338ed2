# Shared by the benchmark scripts; sourced after they have set `here` (the source tree)
# and `build` (the build folder), inside their working folder.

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
