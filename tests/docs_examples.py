"""Runs every example of the README and of docs/*.md, each page's examples in
order in a directory of its own in which build/ is the build:

  ```sh       run with sh -e
  ```python   run with this interpreter, the build's module importable
  ```cpp      compiled against the build's libraries (when it has a main) and run
  ```sh setup the README's set-up commands, which CI runs itself (.ci/run); here
              they are checked to configure the build scripts/test.sh builds,
              so that the second does not build again what the first built
  anything else (text, json, console, c) is shown, not run.

  docs_examples.py --source DIR --build DIR --cxx CXX --link LIB;LIB;...
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")


def blocks(path):
    """(info, code, line) of every fenced block of a Markdown file."""
    out, info, code, start = [], None, [], 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if m and info is None:
                info, code, start = m.group(1).strip(), [], number
            elif m and m.group(1).strip() == "" and info is not None:
                out.append((info, "".join(code), start))
                info = None
            elif info is not None:
                code.append(line)
    return out


def check_setup(source, code):
    """The README's build is the one scripts/test.sh builds in build/."""
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        default = re.search(r"set\(CMAKE_BUILD_TYPE (\w+)\)", f.read()).group(1)
    with open(os.path.join(source, "scripts", "test.sh")) as f:
        tested = re.search(r"cmake -S \. -B build -G Ninja -DCMAKE_BUILD_TYPE=(\w+)", f.read()).group(1)
    configure = re.search(r"cmake -S \. -B build( -G Ninja)?(?P<rest>[^&]*)", code)
    if configure is None:
        return None
    chosen = re.search(r"-DCMAKE_BUILD_TYPE=(\w+)", configure.group("rest"))
    readme = chosen.group(1) if chosen else default
    if configure.group(1) is None:
        return "the README configures build/ without Ninja, scripts/test.sh with it"
    if readme != tested:
        return f"the README builds build/ as {readme}, scripts/test.sh as {tested}: the second command would build again"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--link", required=True)
    a = parser.parse_args()
    pages = [os.path.join(a.source, "README.md")] + sorted(glob.glob(os.path.join(a.source, "docs", "*.md")))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(a.build, "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    passed, failed = 0, []
    with open(pages[0], encoding="utf-8") as f:
        lines = sum(1 for _ in f)
    # The README is what the project is, how to set it up, a tour and links.
    (failed.append(f"README.md has {lines} lines; the pages of docs/ hold the rest") if lines >= 250 else None)
    for page in pages:
        name = os.path.relpath(page, a.source)
        with tempfile.TemporaryDirectory(prefix="docs-") as work:
            os.symlink(os.path.abspath(a.build), os.path.join(work, "build"))
            for info, code, line in blocks(page):
                where = f"{name}:{line}"
                if info == "sh setup":
                    why = check_setup(a.source, code) if "cmake" in code else None
                    (failed.append(f"{where}: {why}") if why else None)
                    passed += why is None
                    continue
                if info == "sh":
                    command = ["sh", "-e", "-c", code]
                elif info == "python":
                    command = [sys.executable, "-c", code]
                elif info == "cpp" and "int main(" in code:
                    program = os.path.join(work, f"example{line}")
                    with open(program + ".cpp", "w") as f:
                        f.write(code)
                    built = subprocess.run([a.cxx, "-std=c++20", "-I", os.path.join(a.source, "include"),
                                            program + ".cpp", "-o", program] + a.link.split(";") + ["-pthread"],
                                           capture_output=True, text=True)
                    if built.returncode != 0:
                        failed.append(f"{where}: does not compile:\n{built.stderr[-2000:]}")
                        continue
                    command = [program]
                else:
                    continue
                try:
                    run = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=300)
                except subprocess.TimeoutExpired:
                    failed.append(f"{where}: still running after 300 s")
                    continue
                if run.returncode != 0:
                    failed.append(f"{where}: status {run.returncode}\n{run.stdout[-1500:]}{run.stderr[-1500:]}")
                else:
                    passed += 1
    for f in failed:
        print("FAILED", f)
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
