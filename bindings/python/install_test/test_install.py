"""The package installed with pip into a fresh virtual environment, and the
README's Python example run with it against an installed library.

Nothing is downloaded: pip builds the package with the setuptools of the
system's site packages. The README's blocks run as written, with only the
install prefix and the build's key-encoding file put in.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1]
README = PACKAGE.parents[1] / "README.md"
PREFIX_IN_README = "/opt/quvelora"
ENCODINGS_IN_README = "build/secrets/quvelora-key-encodings.bin"


def environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set; run this test through ctest" % name, pytrace=False)
    return value


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, "%s\n%s\n%s" % (command, done.stdout, done.stderr)
    return done.stdout


def readme_blocks():
    """readme_blocks returns the fenced blocks of the README's Python
    section by language."""
    text = README.read_text()
    section = re.search(r"^## Python binding\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, "README.md has no 'Python binding' section"
    blocks = {}
    for language, body in re.findall(r"^```(\w+)\n(.*?)^```", section.group(1), re.S | re.M):
        blocks.setdefault(language, []).append(body)
    return blocks


def test_pip_install_and_the_readme_example(tmp_path):
    prefix = tmp_path / "prefix"
    run([environment("QUVELORA_TEST_CMAKE"), "--install", environment("QUVELORA_TEST_BUILD_DIR"),
         "--prefix", str(prefix)])
    libdir = prefix / environment("QUVELORA_TEST_INSTALL_LIBDIR")
    assert (libdir / "libquvelora_dynamic.so.0").exists()

    # pip builds in the source directory it is given, so it gets a copy:
    # the source tree stays free of build output.
    source = tmp_path / "python"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
        "__pycache__", ".pytest_cache", "build", "*.egg-info"))
    # The system's pip installs into the environment (`--python`), which
    # spares the seconds that seeding it with a pip of its own takes.
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    python = venv / "bin" / "python3"
    run([sys.executable, "-m", "pip", "--python", str(python), "install", "--no-index",
         "--no-build-isolation", "--quiet", str(source)], cwd=tmp_path)

    # The README's commands find the library by themselves.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "QUVELORA_DYNAMIC_LIBRARY")}
    env["PATH"] = "%s:%s" % (venv / "bin", env.get("PATH", ""))
    location = run([str(python), "-c", "import quvelora_dynamic; print(quvelora_dynamic.__file__)"],
                   cwd=tmp_path, env=env)
    assert Path(location.strip()).is_relative_to(venv), location

    blocks = readme_blocks()
    assert len(blocks.get("python", [])) == 1 and len(blocks.get("sh", [])) == 1, blocks.keys()
    work = tmp_path / "work"
    work.mkdir()
    (work / "example.py").write_text(blocks["python"][0])
    script = blocks["sh"][0].replace(PREFIX_IN_README, str(prefix)).replace(
        ENCODINGS_IN_README, environment("QUVELORA_TEST_KEY_ENCODINGS"))
    out = run(["bash", "-euo", "pipefail", "-c", script], cwd=work, env=env)
    message = (work / "message.txt").read_bytes().decode().strip()
    assert re.fullmatch(r"\d+ cipher bytes, decrypted: %s\n?" % re.escape(message), out), out
