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
    except MemoryError:
        print("MemoryError")
    print(len(morvaxin.schemes("cdf53")))
""")


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves address space of its own")
def test_exhausted_memory_raises_memory_error_and_the_module_goes_on():
    result = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                            env=dict(os.environ), timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "11"], result.stdout + result.stderr
