"""`cmake --install` lays out a package that imports and finds the installed library."""

import os
import subprocess
import sys

from conftest import SAMPLES


def test_installed_package_uses_the_installed_library(tmp_path):
    build = os.environ["TOPOSWEEP_BUILD_DIR"]
    subprocess.run([os.environ.get("TOPOSWEEP_CMAKE", "cmake"), "--install", build, "--prefix",
                    tmp_path], check=True, capture_output=True, timeout=120)
    site = tmp_path / os.environ["TOPOSWEEP_PYTHON_INSTALL_DIR"]
    probe = f"""
import toposweep, toposweep.dask
result = toposweep.analyze({SAMPLES[0]!r}, min_area=1000, min_lifetime=30, roundness=70)
libraries = {{line.split()[-1] for line in open("/proc/self/maps") if "libtoposweep" in line}}
print(toposweep.__file__, len(result.objects), *sorted(libraries))
"""
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1"}
    run = subprocess.run([sys.executable, "-c", probe], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    module, count, *libraries = run.stdout.split()
    assert module == str(site / "toposweep" / "__init__.py")
    assert int(count) == len(__import__("toposweep").analyze(
        SAMPLES[0], min_area=1000, min_lifetime=30, roundness=70).objects)
    assert libraries and all(lib.startswith(str(tmp_path)) for lib in libraries), libraries
