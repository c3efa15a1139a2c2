"""Loading on Windows, where Python 3.8 and later do not search PATH for a
DLL, checked with a stand-in for the os module (no Windows Python here)."""

import ntpath

import pytest
from quvelora_dynamic import _loader

PACKAGE = r"C:\Python\Lib\site-packages\quvelora_dynamic"


class FakeHandle:
    def __init__(self, log, folder):
        self.log, self.folder = log, folder

    def close(self):
        self.log.append(("removed", self.folder))


class FakeWindows:
    name = "nt"
    path = ntpath

    def __init__(self, path_variable, environ=None):
        self.environ = dict(environ or {}, PATH=path_variable)
        self.log = []

    def add_dll_directory(self, folder):
        self.log.append(("added", folder))
        return FakeHandle(self.log, folder)


@pytest.mark.parametrize(
    "path_variable, present, found",
    [
        # Beside the package first, whatever PATH holds.
        (r"C:\lib", {PACKAGE, r"C:\lib"}, PACKAGE),
        (r"relative;C:\a;C:\lib", {r"C:\a", r"C:\lib"}, r"C:\a"),
        # Relative entries and empty ones (the current directory) never count.
        (r"relative;;.\lib", {"relative", r".\lib", ""}, None),
        ("", set(), None),
    ],
)
def test_the_search_beside_the_package_then_absolute_path_folders(path_variable, present, found):
    system = FakeWindows(path_variable)
    exists = lambda candidate: ntpath.dirname(candidate) in present  # noqa: E731
    result = _loader._windows_search(system, PACKAGE, exists)
    assert result == (ntpath.join(found, "quvelora_dynamic.dll") if found else None)


def test_a_found_dll_is_loaded_by_full_path_with_its_folder_added():
    system = FakeWindows(r"C:\lib")
    target, source = _loader._target(None, system, lambda c: c.startswith("C:\\lib\\"))
    assert target == r"C:\lib\quvelora_dynamic.dll" and "PATH" in source
    loaded = []
    dll, keep = _loader._open(target, system, lambda name: loaded.append(name) or "dll")
    assert loaded == [r"C:\lib\quvelora_dynamic.dll"] and dll == "dll"
    assert system.log == [("added", r"C:\lib")]
    keep.close()
    assert system.log[-1] == ("removed", r"C:\lib")


def test_a_failed_load_removes_the_folder_again():
    system = FakeWindows("")

    def fail(name):
        raise OSError("not a DLL")

    with pytest.raises(OSError):
        _loader._open(r"D:\app\quvelora_dynamic.dll", system, fail)
    assert system.log == [("added", r"D:\app"), ("removed", r"D:\app")]


def test_a_bare_name_goes_to_the_system_search_unchanged():
    system = FakeWindows("")
    target, _ = _loader._target(None, system, lambda c: False)
    assert target == "quvelora_dynamic.dll"
    loaded = []
    _loader._open(target, system, loaded.append)
    assert loaded == ["quvelora_dynamic.dll"] and system.log == []


def test_the_variable_and_a_given_path_come_first():
    system = FakeWindows(r"C:\lib", {_loader.ENVIRONMENT_VARIABLE: r"E:\x\q.dll"})
    everywhere = lambda c: True  # noqa: E731
    assert _loader._target(None, system, everywhere)[0] == r"E:\x\q.dll"
    assert _loader._target(r"F:\given.dll", system, everywhere)[0] == r"F:\given.dll"
