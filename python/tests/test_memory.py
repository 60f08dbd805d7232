"""Exhausted memory reaches Python as MemoryError, and the interpreter and
the module go on working after it."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import SANITIZED

# Run in a child interpreter: the address-space limit holds for the whole
# process. db10's full scheme list needs gigabytes; the child gets 60 MiB
# more than it holds when the search starts.
CHILD = textwrap.dedent("""
    import resource
    import morvaxin
    assert len(morvaxin.schemes("cdf53")) == 11
    with open("/proc/self/status") as status:
        size = [int(line.split()[1]) for line in status if line.startswith("VmSize")][0] * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + 60 * 2**20, resource.RLIM_INFINITY))
    try:
        morvaxin.schemes("db10", best=None, threads=4)
        print("no error")
    except MemoryError as e:
        # It says what bounds the work.
        print("MemoryError" if "best=N" in str(e) else "MemoryError without a hint: %s" % e)
    print(len(morvaxin.schemes("cdf53")))
""")


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves address space of its own")
def test_exhausted_memory_raises_memory_error_and_the_module_goes_on():
    result = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                            env=dict(os.environ), timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "11"], result.stdout + result.stderr


# The module's main calls with every allocation of each failing in turn (the
# module built with allocation failures on request: its C++ allocations and
# FLINT's and GMP's), in a child interpreter: each call ends with its result,
# the same as without failures, or with MemoryError, never otherwise and
# never by a signal; after a MemoryError the module goes on working.
LOOP = textwrap.dedent("""
    import numpy as np
    import morvaxin
    m = morvaxin._morvaxin
    x = np.arange(32.0) % 7 - 3
    img = (np.arange(16 * 12) % 11).reshape(16, 12)
    s53 = morvaxin.scheme("cdf53", threads=1)
    s97 = morvaxin.scheme("cdf97", threads=1)
    calls = {
        "pair": lambda: repr(morvaxin.pair("cdf53")),
        "typed pair": lambda: morvaxin.pair(h=["-1/8", "1/4", "3/4", "1/4", "-1/8"], g=["-1/2", 1, "-1/2"],
                                            h_first=-2, g_first=0).h_terms,
        "schemes, exact": lambda: [s.to_dict() for s in morvaxin.schemes("cdf53", best=None, threads=1)],
        "schemes, certified": lambda: [s.to_dict() for s in morvaxin.schemes("haar", best=3, threads=1)],
        "scheme": lambda: morvaxin.scheme("db2", threads=1).to_dict(),
        "factorize": lambda: [(f.number, len(f.steps)) for f in morvaxin.factorize("cdf53")],
        "forward": lambda: np.asarray(s97.forward(x, levels=2)).tolist(),
        "integer image": lambda: np.asarray(s53.inverse(s53.forward(img, levels=2, integer=True))).tolist(),
        "filters": lambda: {k: (v[0], v[1].tolist()) for k, v in s97.filters().items()},
        "wavedec": lambda: [np.asarray(c).tolist() for c in morvaxin.wavedec(x, s97, level=2)],
    }

    def switch_off():
        # The call that switches failures off allocates too: where the failure
        # fires there, the call under test saw none, and the switch is tried again.
        while True:
            try:
                m._fail_allocation(0)
                return
            except MemoryError:
                pass

    for name, call in calls.items():
        m._fail_allocation(-1)
        want = call()
        total = m._allocations_counted()
        switch_off()
        failed = 0
        for n in range(1, total + 2):
            m._fail_allocation(n)
            try:
                got = call()
            except MemoryError:
                got = None
                failed += 1
            switch_off()
            assert got is None or got == want, (name, n)
            if got is None:
                assert repr(morvaxin.pair("haar")) == "Pair('haar')", (name, n)
        assert call() == want, name
        assert failed > 0, name
        print(name, total, failed)
""")


@pytest.mark.skipif(SANITIZED or not os.environ.get("MORVAXIN_FAULT_PYTHONPATH"),
                    reason="the module with allocation failures on request is built in the plain build")
def test_every_allocation_of_the_main_calls_failing_in_turn():
    # Run where the package of that build is the only one the current directory offers.
    faulty = os.environ["MORVAXIN_FAULT_PYTHONPATH"]
    env = dict(os.environ, PYTHONPATH=faulty)
    result = subprocess.run([sys.executable, "-c", LOOP], capture_output=True, text=True, env=env, cwd=faulty,
                            timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.split("\n")
    assert len([line for line in lines if line]) == 10, result.stdout
