"""Ctrl-C during a long search: the search stops, its threads end, and
KeyboardInterrupt is raised, long before the search would have ended."""

import _thread
import os
import signal
import threading
import time

import pytest

import morvaxin

# db10 with best=None: 869157 factorizations, 448453 distinct schemes, some
# twenty seconds on fifteen cores and minutes on two; stopped, a fraction of
# a second. The bound leaves room for a slow machine either way.
LONG_PAIR = "db10"
PROMPTLY = 10.0


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


def interrupted_after(seconds, interrupt, call):
    timer = threading.Timer(seconds, interrupt)
    before = threads_of_this_process()
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.join()
    elapsed = time.monotonic() - start
    # The search's threads are all gone.
    assert threads_of_this_process() == before
    return elapsed


@pytest.mark.parametrize("interrupt", [
    _thread.interrupt_main,
    lambda: os.kill(os.getpid(), signal.SIGINT),
], ids=["interrupt_main", "SIGINT"])
def test_ctrl_c_stops_a_long_scheme_search(interrupt):
    elapsed = interrupted_after(0.3, interrupt, lambda: morvaxin.schemes(LONG_PAIR, best=None))
    assert elapsed < PROMPTLY
    # The module goes on working.
    assert len(morvaxin.schemes("cdf53")) == 11


def test_ctrl_c_stops_the_choice_of_a_scheme():
    # The 200000th scheme of db10 takes a search of the whole tree to rank.
    elapsed = interrupted_after(0.3, _thread.interrupt_main, lambda: morvaxin.scheme(LONG_PAIR, rank=200000))
    assert elapsed < PROMPTLY


def test_ctrl_c_while_waiting_for_a_factorization():
    # At 2^17 bits db20's first factorization takes a good half second, all
    # of which the reader spends waiting inside next(): the interrupt reaches
    # it there, and the stream is over.
    it = morvaxin.factorize("db20", precision=1 << 17)
    timer = threading.Timer(0.1, _thread.interrupt_main)
    timer.start()
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            next(it)
    finally:
        timer.join()
    assert time.monotonic() - start < PROMPTLY
    assert not it.running
    with pytest.raises(StopIteration):
        next(it)


def test_ctrl_c_stops_list_of_a_long_stream():
    # list() takes the factorizations in C, where no signal handler runs
    # between them, and the search keeps the queue full: next() itself looks
    # for the signal. db12 has 11 million factorizations; unstopped, list()
    # would grow by some 95 MB a second until the machine ran out.
    elapsed = interrupted_after(0.3, lambda: os.kill(os.getpid(), signal.SIGINT),
                                lambda: list(morvaxin.factorize("db12")))
    assert elapsed < PROMPTLY
    assert len(morvaxin.schemes("cdf53")) == 11
