"""Every code sample of README.md and docs/*.md, compiled, run or configured.

    samples.py DOCUMENT

reads the fenced blocks of DOCUMENT (a path relative to the source tree).
A block of C, C++, Python, C# or CMake must carry a marker on the line
before its fence, `<!-- sample: NAME -->`, and NAME must be one of SAMPLES
below for that document; a ```sh block may carry one, and then it is run.
Any other info string than those and `text` fails, as does a marker that
names nothing or a sample of the table that the document no longer has:
no block goes untested without a failure. Each sample is written out as
the document shows it; what a fragment needs around it is the wrapper
here. Shell blocks run with `bash -euo pipefail` in a scratch directory,
with the document's install prefix and key-encoding file replaced by a
fresh install of the build tree and the build's own file.

The build tree's facts come from the environment, set by CMakeLists.txt.
"""

import os
import re
import secrets
import shutil
import subprocess
import sys
from pathlib import Path

TESTED = {"c", "cpp", "python", "csharp", "cmake"}
UNTESTED = {"sh", "text"}
PREFIX_IN_DOCS = "/opt/quvelora"
ENCODINGS_IN_DOCS = "build/release/secrets/quvelora-key-encodings.bin"
# The exit status that tells ctest the document's test was skipped.
SKIPPED = 77
MARKER = re.compile(r"^<!-- sample: ([a-z0-9-]+) -->$")


class Failure(Exception):
    pass


class Missing(Failure):
    """A tool that the sample needs is not installed: the sample is skipped,
    saying what to install, and the others still run."""


def setting(name):
    value = os.environ.get(name)
    if value is None:
        raise Failure("%s is not set; run this through ctest" % name)
    return value


def blocks_of(text):
    """blocks_of returns (line, info string, marker or None, body) for each
    fenced block of `text`."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = re.match(r"^```(.*)$", lines[i])
        if not opening:
            i += 1
            continue
        start = i
        previous = next((lines[j] for j in range(i - 1, -1, -1) if lines[j].strip()), "")
        marker = MARKER.match(previous)
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise Failure("line %d: the block is never closed" % (start + 1))
        found.append((start + 1, opening.group(1).strip(), marker.group(1) if marker else None,
                      "\n".join(body) + "\n"))
        i += 1
    return found


def run(command, expect=0, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if expect is not None and done.returncode != expect:
        raise Failure("%s exited with %d, not %d\n%s\n%s" % (
            command if isinstance(command, str) else " ".join(map(str, command)),
            done.returncode, expect, done.stdout, done.stderr))
    return done


class Context:
    """Context holds a document's samples and a scratch directory, and
    installs the build tree once, when a sample first needs it."""

    def __init__(self, samples, work):
        self.samples = samples
        self.work = work
        self.source = Path(setting("QV_SOURCE_DIR"))
        self.encodings = setting("QV_KEY_ENCODINGS")
        self._prefix = None

    def sample(self, name):
        return self.samples[name]

    def directory(self, name):
        path = self.work / name
        path.mkdir()
        return path

    @property
    def prefix(self):
        if self._prefix is None:
            self._prefix = self.work / "prefix"
            run([setting("QV_CMAKE"), "--install", setting("QV_BUILD_DIR"),
                 "--prefix", str(self._prefix)])
        return self._prefix

    @property
    def libdir(self):
        return self.prefix / setting("QV_INSTALL_LIBDIR")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "QUVELORA_DYNAMIC_LIBRARY")}
        # quvelora-keyblob is not installed; the build tree's serves.
        env["PATH"] = "%s:%s:%s" % (self.prefix / "bin", Path(setting("QV_KEYBLOB")).parent,
                                    env.get("PATH", ""))
        env["PKG_CONFIG_PATH"] = str(self.libdir / "pkgconfig")
        env.update(extra)
        return env

    def shell(self, script, cwd, env=None, expect=0):
        """shell runs a document's shell block as written, but for the
        install prefix and the key-encoding file."""
        script = script.replace(PREFIX_IN_DOCS, str(self.prefix)).replace(
            ENCODINGS_IN_DOCS, self.encodings)
        return run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd,
                   env=env or self.env(LD_LIBRARY_PATH=str(self.libdir)), expect=expect)

    def key_file(self, where, key_hex=None):
        """key_file writes `key_hex`, or a random AES-256 key, into an
        owner-only `where`/key.hex, as the documents ask of a key file."""
        path = where / "key.hex"
        with os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write((key_hex or secrets.token_hex(32)) + "\n")
        return path

    def blobs(self, where, bits=256):
        """blobs provisions a random key's pair of blobs into `where` and
        returns the key and the check values, for the checks only."""
        key = secrets.token_hex(bits // 8)
        checks = {}
        for direction in ("encrypt", "decrypt"):
            done = run([str(self.prefix / "bin" / "quvelora"), "keyblob", "--encodings",
                        self.encodings, "--direction", direction, "--key-file", "-",
                        "--out", str(where / ("%s.blob" % direction))], input=key + "\n")
            checks[direction] = re.search(r"check value: ([0-9A-F]{6})", done.stderr).group(1)
        return key, checks

    def compile_c(self, source, out, *flags):
        """compile_c builds a C program against the installed tree."""
        run([setting("QV_CC"), "-std=c11", "-Wall", "-Wextra", "-Werror",
             "-I", str(self.prefix / "include"), str(source), "-o", str(out), *flags,
             "-L", str(self.libdir), "-lquvelora_dynamic", "-Wl,-rpath," + str(self.libdir)])


def openssl_cbc(key_hex, iv_hex, data):
    bits = len(key_hex) * 4
    return subprocess.run(["openssl", "enc", "-aes-%d-cbc" % bits, "-K", key_hex, "-iv", iv_hex],
                          input=data, capture_output=True, check=True).stdout


def split_includes(fragment):
    """split_includes returns a C fragment's #include lines and the rest."""
    lines = fragment.splitlines(keepends=True)
    includes = "".join(l for l in lines if l.startswith("#include"))
    return includes, "".join(l for l in lines if not l.startswith("#include"))


def cmake_consumer(ctx, name, listing, app_c):
    """cmake_consumer configures and builds a project of `listing` and
    `app_c` against the installed tree, and returns its build tree."""
    project = ctx.directory(name)
    (project / "CMakeLists.txt").write_text(listing)
    (project / "app.c").write_text(app_c)
    out = project / "build"
    run([setting("QV_CMAKE"), "-S", str(project), "-B", str(out),
         "-DCMAKE_PREFIX_PATH=%s" % ctx.prefix])
    run([setting("QV_CMAKE"), "--build", str(out)])
    return out


VERSION_APP = """#include <quvelora_dynamic.h>
#include <stdio.h>

int main(void) {
    uint8_t out[16];
    int32_t out_len = sizeof out;
    /* A call that fails its first check proves the link without a blob. */
    int32_t status = quvelora_dynamic_ecb_encrypt(NULL, 16, out, &out_len, 128, NULL);
    printf("%s %d\\n", QUVELORA_DYNAMIC_VERSION_STRING, status != STATUS_OK);
    return status == STATUS_OK;
}
"""


# README.md

def readme_command(ctx):
    work = ctx.directory("command")
    key = ctx.key_file(work).read_text().strip()
    message = b"attack at dawn, and again at dusk\n" * 3
    (work / "message.txt").write_bytes(message)
    ctx.shell(ctx.sample("readme-command") + 'printf %s "$iv" > iv.txt\n', work)
    cipher = (work / "message.enc").read_bytes()
    if cipher != openssl_cbc(key, (work / "iv.txt").read_text(), message):
        raise Failure("the command's ciphertext is not OpenSSL's")
    if (work / "message.dec").read_bytes() != message:
        raise Failure("message.dec differs from message.txt")


def readme_c(ctx):
    work = ctx.directory("c")
    includes, body = split_includes(ctx.sample("readme-c"))
    (work / "sample.c").write_text(includes + """#include <stdio.h>
#include <string.h>

static int32_t sample(const uint8_t* blob, const uint8_t* iv) {
""" + body + """    for (int32_t i = 0; status == STATUS_OK && i < out_len; i++) printf("%02x", out[i]);
    return status;
}

int main(int argc, char** argv) {
    uint8_t blob[180], iv[16] = {0};
    FILE* f = argc == 2 ? fopen(argv[1], "rb") : NULL;
    size_t n = f ? fread(blob, 1, sizeof blob, f) : 0;
    if (f) fclose(f);
    return n != sizeof blob || sample(blob, iv) != STATUS_OK;
}
""")
    ctx.compile_c(work / "sample.c", work / "sample")
    key, _ = ctx.blobs(work, bits=128)
    out = run([str(work / "sample"), str(work / "encrypt.blob")]).stdout
    if bytes.fromhex(out) != openssl_cbc(key, "00" * 16, b"attack at dawn"):
        raise Failure("the README's C call does not give OpenSSL's ciphertext: " + out)


def readme_cmake(ctx):
    out = cmake_consumer(ctx, "cmake", "cmake_minimum_required(VERSION 3.25)\n"
                         "project(app LANGUAGES C)\nadd_executable(app app.c)\n"
                         + ctx.sample("readme-cmake"), VERSION_APP)
    run([str(out / "app")])


def readme_python(ctx):
    work = ctx.directory("python")
    ctx.blobs(work)
    (work / "sample.py").write_text(
        "encrypt_blob = open('encrypt.blob', 'rb').read()\n"
        "decrypt_blob = open('decrypt.blob', 'rb').read()\n"
        "iv = bytes(range(16))\n" + ctx.sample("readme-python"))
    run([setting("QV_PYTHON"), "sample.py"], cwd=work,
        env=ctx.env(PYTHONPATH=str(ctx.source / "bindings/python/src"),
                    LD_LIBRARY_PATH=str(ctx.libdir), PYTHONDONTWRITEBYTECODE="1"))


def mono(name):
    """mono is the path of Mono's `name` (QV_MCS or QV_MONO), which a build
    without Mono has not found."""
    path = setting(name)
    if not path or path.endswith("-NOTFOUND"):
        raise Missing("no Mono in this build; install mono-mcs and mono-runtime "
                      "(scripts/install-deps.sh) and configure again")
    return path


def dotnet_binding(work):
    for name in ("Quvelora.dll", "Quvelora.dll.config"):
        shutil.copy(Path(setting("QV_DOTNET_DIR")) / name, work)


def readme_csharp(ctx):
    work = ctx.directory("csharp")
    ctx.blobs(work)
    dotnet_binding(work)
    (work / "sample.cs").write_text("""using System;
using System.IO;
using Quvelora;

static class Sample {
    static int Main() {
        byte[] encryptBlob = File.ReadAllBytes("encrypt.blob"), decryptBlob = File.ReadAllBytes("decrypt.blob");
        byte[] data = new byte[100], iv = new byte[16];
        new Random(1).NextBytes(data);
""" + ctx.sample("readme-csharp") + """        if (plain.Length != data.Length || cipher.Length != 112) return 1;
        for (int i = 0; i < data.Length; i++)
            if (plain[i] != data[i]) return 1;
        return 0;
    }
}
""")
    run([mono("QV_MCS"), "-langversion:7.2", "-warnaserror+", "-nologo", "-r:Quvelora.dll",
         "sample.cs"], cwd=work)
    run([mono("QV_MONO"), "sample.exe"], cwd=work, env=ctx.env(LD_LIBRARY_PATH=str(ctx.libdir)))


# docs/building.md

def building_find_package(ctx):
    listing = ctx.sample("building-find-package")
    static = setting("QV_STATIC_LIBRARY") == "1"
    programs = "add_executable(app app.c)\n"
    if static:
        programs += "add_executable(app_static app.c)\n"
    else:
        # Only a build with the static library has its target; say so.
        print("note: no static library in this build; its line is left out")
        listing = "".join(l for l in listing.splitlines(True) if "dynamic_static" not in l)
    out = cmake_consumer(ctx, "find-package", "cmake_minimum_required(VERSION 3.25)\n"
                         "project(app LANGUAGES C)\n" + programs + listing, VERSION_APP)
    run([str(out / "app")])
    if static:
        done = run(["ldd", str(out / "app_static")])
        if "libquvelora_dynamic" in done.stdout:
            raise Failure("app_static loads the shared library:\n" + done.stdout)
        run([str(out / "app_static")])


def building_subproject(ctx):
    project = ctx.directory("subproject")
    (project / "third_party").mkdir()
    (project / "third_party" / "quvelora_dynamic").symlink_to(ctx.source)
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES C CXX)\n"
        "add_executable(app app.c)\n" + ctx.sample("building-subproject"))
    (project / "app.c").write_text(VERSION_APP)
    # Configuring shows the targets are there; building the whole library a
    # second time is what subproject_build_serves_quvelora_dynamic does.
    run([setting("QV_CMAKE"), "-S", str(project), "-B", str(project / "build")])


# docs/c.md

def c_program(ctx):
    work = ctx.directory("program")
    (work / "app.c").write_text(ctx.sample("c-program"))
    ctx.blobs(work)
    out = ctx.shell(ctx.sample("c-program-run"), work).stdout
    if not re.fullmatch(r"16 cipher bytes, decrypted: attack at dawn\n", out):
        raise Failure("unexpected output: " + out)


def c_load_by_name(ctx):
    work = ctx.directory("load-by-name")
    includes, body = split_includes(ctx.sample("c-load-by-name"))
    (work / "sample.c").write_text(includes + """
/* Compiled and linked, not run: the blob is left unset. */
int32_t sample(const uint8_t* in, const uint8_t* iv);
int32_t sample(const uint8_t* in, const uint8_t* iv) {
""" + body + """    return status;
}

int main(void) { return 0; }
""")
    ctx.compile_c(work / "sample.c", work / "sample", "-ldl")


# docs/cli.md

def cli_provision(ctx):
    work = ctx.directory("provision")
    ctx.key_file(work)
    done = ctx.shell(ctx.sample("cli-provision"), work)
    if (work / "encrypt.blob").stat().st_size != 244 or "check value: " not in done.stderr:
        raise Failure("no 244-byte blob and check value:\n" + done.stderr)


def cli_check(ctx):
    work = ctx.directory("check")
    ctx.key_file(work, "000102030405060708090a0b0c0d0e0f")
    done = ctx.shell(ctx.sample("cli-check"), work)
    if "check value: C6A13B" not in done.stderr or not re.search(
            r"^quvelora check: PASS: key blob encrypt.blob \(AES-128, encrypt\) through .* gives "
            r"its check value$", done.stdout, re.M):
        raise Failure("not the session the document shows:\n%s%s" % (done.stdout, done.stderr))


def cli_blob_is_good(ctx):
    work = ctx.directory("blob-is-good")
    (work / "sample.c").write_text("""#include <quvelora_dynamic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

""" + ctx.sample("cli-blob-is-good") + """
/* sample BLOB encrypting CHECK_VALUE: prints whether the blob is good. */
int main(int argc, char** argv) {
    uint8_t blob[245], check[3];
    FILE* f = argc == 4 ? fopen(argv[1], "rb") : NULL;
    size_t n = f ? fread(blob, 1, sizeof blob, f) : 0;
    if (f) fclose(f);
    unsigned long value = argc == 4 ? strtoul(argv[3], NULL, 16) : 0;
    check[0] = (uint8_t)(value >> 16), check[1] = (uint8_t)(value >> 8), check[2] = (uint8_t)value;
    if (n != 180 && n != 212 && n != 244) return 2;
    printf("%d\\n", blob_is_good(blob, n == 180 ? 128 : n == 212 ? 192 : 256, atoi(argv[2]), check));
    return 0;
}
""")
    ctx.compile_c(work / "sample.c", work / "sample")
    for bits in (128, 256):
        _, checks = ctx.blobs(work, bits)
        wrong = "%06X" % (int(checks["encrypt"], 16) ^ 1)
        for blob, encrypting, check, good in (
                ("encrypt", 1, checks["encrypt"], "1"), ("encrypt", 1, wrong, "0"),
                ("decrypt", 0, checks["decrypt"], "1"), ("decrypt", 1, checks["encrypt"], "0")):
            out = run([str(work / "sample"), str(work / ("%s.blob" % blob)), str(encrypting),
                       check]).stdout.strip()
            if out != good:
                raise Failure("AES-%d %s blob, encrypting=%d, check value %s: %s, not %s" % (
                    bits, blob, encrypting, check, out, good))


# docs/python.md: the package installed with pip into a fresh virtual
# environment, with nothing downloaded (the system's setuptools builds it),
# and the example run with it as written.

def python_example(ctx):
    work = ctx.directory("python-example")
    package = ctx.source / "bindings" / "python"
    # pip builds in the source directory it is given, so it gets a copy:
    # the source tree stays free of build output. The package's version is
    # the top-level CMakeLists.txt's, so that comes along.
    source = work / "tree" / "bindings" / "python"
    shutil.copytree(package, source, ignore=shutil.ignore_patterns(
        "__pycache__", ".pytest_cache", "build", "*.egg-info"))
    shutil.copy(ctx.source / "CMakeLists.txt", work / "tree")
    python = setting("QV_PYTHON")
    venv = work / "venv"
    run([python, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    venv_python = venv / "bin" / "python3"
    run([python, "-m", "pip", "--python", str(venv_python), "install", "--no-index",
         "--no-build-isolation", "--quiet", str(source)], cwd=work)
    # The document's commands find the library and the package by themselves.
    env = ctx.env()
    env["PATH"] = "%s:%s" % (venv / "bin", env["PATH"])
    location = run([str(venv_python), "-c",
                    "import quvelora_dynamic; print(quvelora_dynamic.__file__)"],
                   cwd=work, env=env).stdout
    if not Path(location.strip()).is_relative_to(venv):
        raise Failure("the package comes from %s, not the environment" % location)
    run_dir = work / "run"
    run_dir.mkdir()
    (run_dir / "example.py").write_text(ctx.sample("python-example"))
    out = ctx.shell(ctx.sample("python-example-commands"), run_dir, env=env).stdout
    message = (run_dir / "message.txt").read_bytes().decode().strip()
    if not re.fullmatch(r"\d+ cipher bytes, decrypted: %s\n?" % re.escape(message), out):
        raise Failure("unexpected output: " + out)


# docs/dotnet.md

def dotnet_seal(ctx):
    work = ctx.directory("seal")
    (work / "bindings").symlink_to(ctx.source / "bindings")
    shutil.copy(ctx.source / "README.md", work)
    (work / "seal.cs").write_text(ctx.sample("dotnet-seal"))
    tools = "%s:%s:%s" % (Path(mono("QV_MCS")).parent, Path(mono("QV_MONO")).parent,
                          os.environ.get("PATH", ""))
    env = ctx.env()
    env["PATH"] = tools
    ctx.shell(ctx.sample("dotnet-build"), work, env=env)
    out = ctx.shell(ctx.sample("dotnet-seal-run"), work, env=env).stdout
    size = (work / "README.md").stat().st_size
    expected = r"%d bytes in README.md.enc, %d decrypted: the same\n" % (
        16 + (size // 16 + 1) * 16, size)
    if not re.fullmatch(expected, out):
        raise Failure("unexpected output: " + out)


def dotnet_stream(ctx):
    work = ctx.directory("stream")
    ctx.blobs(work)
    dotnet_binding(work)
    shutil.copy(ctx.source / "README.md", work)
    (work / "stream.cs").write_text(ctx.sample("dotnet-stream"))
    env = ctx.env(LD_LIBRARY_PATH=str(ctx.libdir))
    env["PATH"] = "%s:%s:%s" % (Path(mono("QV_MCS")).parent, Path(mono("QV_MONO")).parent,
                                env["PATH"])
    out = ctx.shell(ctx.sample("dotnet-stream-run"), work, env=env).stdout
    size = (work / "README.md").stat().st_size
    expected = r"%d bytes in README.md.enc, %d in README.md.out\n" % (
        16 + (size // 16 + 1) * 16, size)
    if not re.fullmatch(expected, out):
        raise Failure("unexpected output: " + out)


# docs/windows.md

WINDOWS_DECLARATIONS = """/* Stand-in for <windows.h> when no MinGW-w64 is installed: the
 * declarations the sample uses, as the Windows SDK has them. */
#include <stddef.h>
typedef void* HMODULE;
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef long long INT_PTR;
typedef INT_PTR(__stdcall* FARPROC)(void);
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
__declspec(dllimport) HMODULE __stdcall LoadLibraryExW(const wchar_t* name, HANDLE file,
                                                       DWORD flags);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
"""


def windows_load_dll(ctx):
    work = ctx.directory("windows")
    (work / "sample.c").write_text(ctx.sample("windows-load-dll") + """
quvelora_dynamic_ecb_fn (*volatile sample)(void) = load_ecb_encrypt;
""")
    mingw = os.environ.get("QV_MINGW_CC")
    common = ["-std=c11", "-Wall", "-Wextra", "-Werror", "-I", str(ctx.prefix / "include"),
              "-c", str(work / "sample.c"), "-o", str(work / "sample.o")]
    if mingw:
        run([mingw, *common])
    else:
        print("note: no MinGW-w64; compiled for the MSVC ABI against stand-in declarations")
        (work / "windows.h").write_text(WINDOWS_DECLARATIONS)
        run([setting("QV_CLANG"), "--target=x86_64-pc-windows-msvc", "-ffreestanding",
             "-I", str(work), *common])


# Each document's samples: name -> the function that tests it (shell blocks
# that a function runs as part of another sample map to None).
SAMPLES = {
    "README.md": {
        "readme-command": readme_command,
        "readme-c": readme_c,
        "readme-cmake": readme_cmake,
        "readme-python": readme_python,
        "readme-csharp": readme_csharp,
    },
    "docs/building.md": {
        "building-find-package": building_find_package,
        "building-subproject": building_subproject,
    },
    "docs/c.md": {
        "c-program": c_program,
        "c-program-run": None,
        "c-load-by-name": c_load_by_name,
    },
    "docs/cli.md": {
        "cli-provision": cli_provision,
        "cli-check": cli_check,
        "cli-blob-is-good": cli_blob_is_good,
    },
    "docs/python.md": {
        "python-example": python_example,
        "python-example-commands": None,
    },
    "docs/dotnet.md": {
        "dotnet-seal": dotnet_seal,
        "dotnet-build": None,
        "dotnet-seal-run": None,
        "dotnet-stream": dotnet_stream,
        "dotnet-stream-run": None,
    },
    "docs/windows.md": {
        "windows-load-dll": windows_load_dll,
    },
}


def collect(document):
    """collect returns the document's samples by name, failing on every
    block that is not accounted for."""
    text = (Path(setting("QV_SOURCE_DIR")) / document).read_text()
    table = SAMPLES.get(document, {})
    samples, problems = {}, []
    for line, info, marker, body in blocks_of(text):
        where = "%s:%d" % (document, line)
        if info not in TESTED | UNTESTED:
            problems.append("%s: a ```%s block; samples are %s, other blocks sh or text" % (
                where, info, ", ".join(sorted(TESTED))))
        elif marker is None and info in TESTED:
            problems.append("%s: a ```%s block without a `<!-- sample: NAME -->` marker" % (
                where, info))
        elif marker is not None:
            if marker not in table:
                problems.append("%s: sample %s is not in tests/docs/samples.py" % (where, marker))
            elif marker in samples:
                problems.append("%s: sample %s appears twice" % (where, marker))
            samples[marker] = body
    for name in table:
        if name not in samples:
            problems.append("%s: sample %s of tests/docs/samples.py is not there" % (
                document, name))
    if problems:
        raise Failure("\n".join(problems))
    return samples


def main(document):
    try:
        samples = collect(document)
    except Failure as e:
        print(e)
        return 1
    work = Path(setting("QV_WORK_DIR"))
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    ctx = Context(samples, work)
    failed = skipped = 0
    for name, test in SAMPLES.get(document, {}).items():
        if test is None:
            continue
        try:
            test(ctx)
            print("ok   %s" % name)
        except Missing as e:
            print("SKIP %s: %s" % (name, e))
            skipped += 1
        except Failure as e:
            print("FAIL %s: %s" % (name, e))
            failed += 1
    if failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d samples, %d failed, %d skipped" % (document, len(samples), failed, skipped))
    if failed:
        return 1
    return SKIPPED if skipped else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
