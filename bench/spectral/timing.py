"""Wall-clock timing shared by the spectral benchmarks: one call's seconds, and the medians of
rounds that alternate our call and the peer's (so both see the same machine)."""
import statistics
import time


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def interleaved_medians(ours, peer, rounds):
    mine, theirs = [], []
    for _ in range(rounds):
        mine.append(seconds(ours))
        theirs.append(seconds(peer))
    return statistics.median(mine), statistics.median(theirs)
