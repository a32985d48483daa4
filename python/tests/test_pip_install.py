"""`pip install ./python` offline into a virtual environment that sees the
system's packages: the user's step, on a copy of the source tree."""

import os
import pathlib
import shutil
import subprocess
import sys

import toposweep
from conftest import SAMPLES

ROOT = pathlib.Path(__file__).resolve().parents[2]


def copy_sources(target):
    """The source tree without build folders, version control or pip's leftovers."""
    def ignore(folder, names):
        top = pathlib.Path(folder) == ROOT
        return [n for n in names if n == ".git" or (top and n.startswith("build"))
                or n.endswith(".egg-info") or (n == "build" and folder.endswith("python"))]
    shutil.copytree(ROOT, target, ignore=ignore, symlinks=True)


def test_pip_installs_the_package_from_the_source_tree(tmp_path):
    copy_sources(tmp_path / "src")
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv],
                   check=True, timeout=120)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path),
           "CMAKE": os.environ.get("TOPOSWEEP_CMAKE", "cmake")}
    pip = subprocess.run([venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index",
                          "./src/python"], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=900)
    assert pip.returncode == 0, pip.stdout[-3000:] + pip.stderr[-3000:]

    probe = f"""
import toposweep
result = toposweep.analyze({SAMPLES[0]!r}, min_area=1000, min_lifetime=30, roundness=70)
libraries = {{line.split()[-1] for line in open("/proc/self/maps") if "libtoposweep" in line}}
print(toposweep.__file__, toposweep.__version__, len(result.objects), *sorted(libraries))
"""
    run = subprocess.run([venv / "bin" / "python", "-c", probe], cwd=tmp_path,
                         env={"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1"},
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    module, version, count, *libraries = run.stdout.split()
    site = venv / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"
    assert module == str(site / "toposweep" / "__init__.py")
    assert version == toposweep.__version__
    assert int(count) == len(toposweep.analyze(
        SAMPLES[0], min_area=1000, min_lifetime=30, roundness=70).objects)
    assert libraries and all(lib.startswith(str(site)) for lib in libraries), libraries

    # The tree moved after an install (its build folder inside it) installs again.
    (tmp_path / "src").rename(tmp_path / "moved")
    again = subprocess.run([venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index",
                            "--force-reinstall", "--no-deps", "./moved/python"], cwd=tmp_path,
                           env=env, capture_output=True, text=True, timeout=900)
    assert again.returncode == 0, again.stdout[-3000:] + again.stderr[-3000:]
