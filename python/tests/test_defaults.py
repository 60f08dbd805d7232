"""One set of defaults for the library, both programs and the module: the
transform's options are the library's TransformOptions, the scheme the same
best complete one, and the default boundary runs every named pair's scheme."""

import subprocess

import numpy as np
import pytest

import morvaxin
from conftest import SANITIZED


def test_the_modules_defaults_are_the_librarys():
    assert morvaxin._morvaxin._transform_defaults() == {"levels": 1, "boundary": "periodic", "scaling": "omit"}
    # pybind11 writes the defaults into the signature it documents.
    doc = morvaxin.Scheme.forward.__doc__
    assert "levels: int = 1" in doc and "boundary: str = 'periodic'" in doc and "scaling: str = 'omit'" in doc, doc


@pytest.mark.parametrize("name", ["db4", "cdf97", "sym5", "coif2"])
def test_defaults_give_the_programs_numbers(transform_program, name, tmp_path):
    """morvaxin.scheme(NAME).forward(x) and morvaxin-transform NAME --forward, both with their defaults."""
    x = np.random.default_rng(5).standard_normal(48)
    (tmp_path / "x.txt").write_text("\n".join(repr(float(v)) for v in x))
    run = subprocess.run([transform_program, name, "--forward", "-i", str(tmp_path / "x.txt"), "-o", "-"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    want = np.array([float(v) for v in run.stdout.split()])
    got = morvaxin.scheme(name).forward(x)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(morvaxin.scheme(name).inverse(got), morvaxin.scheme(name).inverse(want))


def test_every_named_pair_transforms_with_the_defaults():
    names = [e["name"] for e in morvaxin.catalogue()]
    if SANITIZED:
        names = names[::8]
    x = np.random.default_rng(9).standard_normal(64)
    for name in names:
        s = morvaxin.scheme(name)
        c = s.forward(x)
        np.testing.assert_allclose(s.inverse(c), x, rtol=0, atol=1e-9, err_msg=name)
