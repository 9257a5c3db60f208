"""The Windows installer and uninstaller under Wine: what they write, links reaching the installed
program, upgrades (also over a running program), downgrades, removal and the engine check."""

from __future__ import annotations

import os
import signal
import subprocess
import zipfile

import pytest

from installation import (ENGINE_KEYS, EXE, MACHINE_SCHEME_KEY, PRODUCT, SCHEME_KEY, UNINSTALL_KEY,
                          UNINSTALL_ROOT, wait_for_exit)
from winharness import WINE

OLDER = "0.0.1"
MEETING = "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1"
# The installer gives a running program 20 s to quit; a silent run then gives up.
QUIT_BOUND = 60


def files_of(folder) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


def tree(folder) -> set[str]:
    return {str(p.relative_to(folder)) for p in folder.rglob("*")} if folder.exists() else set()


def shortcut_target_in(link) -> bool:
    """A shell link names its target's path; enough to tell which program it starts."""
    data = link.read_bytes()
    target = rf"Programs\{PRODUCT}\{EXE}"
    return target.encode("utf-16-le") in data or target.encode("latin-1") in data


@pytest.fixture(scope="session")
def version(recipe) -> str:
    return recipe["defines"]["VERSION"]


@pytest.fixture(scope="session")
def release_files(recipe):
    with open(recipe["defines"]["PROGRAM"], "rb") as exe, open(recipe["defines"]["LOADER"], "rb") as dll:
        return {EXE: exe.read(), "WebView2Loader.dll": dll.read()}


@pytest.fixture(scope="session")
def older_installer(build_variant, recipe, standin, session_root):
    """An older release: a lower version, an executable told apart by trailing bytes (which Windows
    ignores), and the stand-in engine as its loader, so that the older program runs under Wine."""
    program = session_root / "older" / EXE
    program.parent.mkdir(exist_ok=True)
    program.write_bytes(open(recipe["defines"]["PROGRAM"], "rb").read() + b"\0older build\0")
    return build_variant(VERSION=OLDER, PROGRAM=program, LOADER=standin)


def test_silent_install_writes_the_files_the_shortcut_and_only_per_user_registration(
        clean, installer, release_files, desktop, version, recipe):
    installation = clean
    program_files = [desktop.prefix / "drive_c" / name for name in ("Program Files", "Program Files (x86)")]
    program_files_before = [tree(folder) for folder in program_files]

    took = installation.run_installer(installer)
    print(f"\nsilent install under Wine: {took:.1f} s; installer {installer.stat().st_size} bytes")

    folder = installation.folder
    installed = files_of(folder)
    assert installed[EXE] == release_files[EXE]
    assert installed["WebView2Loader.dll"] == release_files["WebView2Loader.dll"]
    assert set(installed) == {EXE, "WebView2Loader.dll", "uninstall.exe", "install.log"}
    assert installation.start_menu_shortcut.is_file()
    assert shortcut_target_in(installation.start_menu_shortcut)
    # The desktop shortcut is the user's choice in the wizard; a silent install makes none.
    assert not any((d / f"{PRODUCT}.lnk").exists() for d in installation.desktop_folders())

    exe = installation.windows_path(folder / EXE)
    uninstaller = installation.windows_path(folder / "uninstall.exe")
    # Wine's hive files leave out keys that hold no values of their own (shell, shell\open).
    scheme = {key: values for key, values in installation.registry(SCHEME_KEY).items() if values}
    assert scheme == {
        SCHEME_KEY: {"": f"URL:{PRODUCT}", "URL Protocol": ""},
        SCHEME_KEY + r"\DefaultIcon": {"": f'"{exe}",0'},
        SCHEME_KEY + r"\shell\open\command": {"": f'"{exe}" "%1"'},
    }
    entry = installation.values(UNINSTALL_KEY)
    size = entry.pop("EstimatedSize")
    on_disk_kib = sum(len(data) for data in installed.values()) / 1024
    assert on_disk_kib * 0.9 <= size <= on_disk_kib * 1.1 + 4, (size, on_disk_kib)
    assert entry == {
        "DisplayName": PRODUCT,
        "DisplayVersion": version,
        "Publisher": recipe["defines"]["PUBLISHER"],
        "DisplayIcon": f'"{exe}",0',
        "InstallLocation": installation.windows_path(folder),
        "UninstallString": f'"{uninstaller}"',
        "QuietUninstallString": f'"{uninstaller}" /S',
        "NoModify": 1,
        "NoRepair": 1,
    }

    assert installation.mentions_of_product(r"HKLM\Software") == []
    assert [tree(folder) for folder in program_files] == program_files_before


def test_a_link_starts_the_installed_program_with_the_link(clean, installer, standin, engine):
    installation = clean
    installation.run_installer(installer)
    # Wine has no WebView2 runtime: the stand-in engine replaces the loader of this installation.
    (installation.folder / "WebView2Loader.dll").write_bytes(standin.read_bytes())
    # Wine resolves schemes from HKLM only (WineHQ bug 14771): the per-user registration is copied
    # there, value for value, for this launch.
    registration = installation.registry(SCHEME_KEY)
    assert registration[SCHEME_KEY + r"\shell\open\command"]
    installation.registry_change(set_values={
        MACHINE_SCHEME_KEY + key[len(SCHEME_KEY):]: values for key, values in registration.items()})

    # start.exe hands the link to the shell and ends; the program it starts keeps running.
    started = subprocess.run([WINE, "start", "zoqmeet://meeting/987654321"], timeout=60,
                             env=installation.desktop.env(ZOQ_WIN_STANDIN_CONTROL=engine.address),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    assert started.returncode == 0

    navigation = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, timeout=60)
    assert not navigation["cancelled"]


@pytest.mark.parametrize("older_running", [False, True], ids=["stopped", "running"])
def test_upgrade_replaces_the_older_build_and_keeps_the_profile(
        clean, installer, older_installer, release_files, engine, older_running, version):
    installation = clean
    installation.run_installer(older_installer)
    assert installation.values(UNINSTALL_KEY)["DisplayVersion"] == OLDER
    assert files_of(installation.folder)[EXE] != release_files[EXE]
    marker = installation.profile / "EBWebView" / "Default" / "Cookies"
    marker.parent.mkdir(parents=True)
    marker.write_bytes(b"signed in")
    older = None
    if older_running:
        older = installation.start_program(engine.address)
        engine.wait_event("navigation", timeout=60)

    installation.run_installer(installer)

    if older:
        # Asked to quit, it ended as its own Quit ends it.
        assert wait_for_exit(older, QUIT_BOUND, "the older program to end") == 0
    installed = files_of(installation.folder)
    assert installed[EXE] == release_files[EXE]
    assert installed["WebView2Loader.dll"] == release_files["WebView2Loader.dll"]
    assert installation.values(UNINSTALL_KEY)["DisplayVersion"] == version
    entries = [key for key, values in installation.registry(UNINSTALL_ROOT).items()
               if values.get("DisplayName") == PRODUCT]
    assert entries == [UNINSTALL_KEY]
    assert marker.read_bytes() == b"signed in"


def test_upgrade_over_a_program_that_does_not_quit_changes_nothing(
        clean, installer, older_installer, engine):
    installation = clean
    installation.run_installer(older_installer)
    before = files_of(installation.folder)
    older = installation.start_program(engine.address)
    engine.wait_event("navigation", timeout=60)
    # Hung: it never handles the request to quit.
    os.kill(older.pid, signal.SIGSTOP)
    try:
        installation.run_installer(installer, wait_for_idle=False)
        assert files_of(installation.folder) == before
    finally:
        os.kill(older.pid, signal.SIGCONT)

    # The request stayed in its queue: once it answers again, it quits.
    assert wait_for_exit(older, QUIT_BOUND, "the resumed program to end") == 0
    installation.wait_for_prefix_idle()
    assert installation.values(UNINSTALL_KEY)["DisplayVersion"] == OLDER


def test_an_older_version_is_not_installed_over_a_newer_one(clean, installer, older_installer,
                                                             release_files, version):
    installation = clean
    installation.run_installer(installer)
    installation.run_installer(older_installer)

    installed = files_of(installation.folder)
    assert installed[EXE] == release_files[EXE]
    assert installed["WebView2Loader.dll"] == release_files["WebView2Loader.dll"]
    assert installation.values(UNINSTALL_KEY)["DisplayVersion"] == version
    assert installation.log().startswith(f"{PRODUCT} {version}")


@pytest.mark.parametrize("options, profile_kept", [((), True), (("/REMOVEPROFILE",), False)],
                         ids=["keeps-profile", "removes-profile"])
def test_uninstall_removes_the_program_and_its_registration(clean, installer, options, profile_kept):
    installation = clean
    installation.run_installer(installer)
    marker = installation.profile / "EBWebView" / "Default" / "Cookies"
    marker.parent.mkdir(parents=True)
    marker.write_bytes(b"signed in")

    installation.run_uninstaller(*options)

    assert not installation.folder.exists()
    assert not installation.start_menu_shortcut.exists()
    assert installation.registry(SCHEME_KEY) == {}
    assert installation.registry(UNINSTALL_KEY) == {}
    assert marker.exists() == profile_kept
    assert installation.profile.exists() == profile_kept


def test_uninstall_ends_the_running_program_first(clean, installer, standin, engine):
    installation = clean
    installation.run_installer(installer)
    (installation.folder / "WebView2Loader.dll").write_bytes(standin.read_bytes())
    program = installation.start_program(engine.address)
    engine.wait_event("navigation", timeout=60)

    installation.run_uninstaller()

    assert wait_for_exit(program, QUIT_BOUND, "the program to end") == 0
    assert not installation.folder.exists()
    assert installation.registry(SCHEME_KEY) == {}


ENGINE_FOUND = "Microsoft Edge WebView2 Runtime oʻrnatilgan"
ENGINE_MISSING = "Microsoft Edge WebView2 Runtime orqali ochadi, u esa bu kompyuterda topilmadi"


@pytest.mark.parametrize("machine_pv, user_pv, found", [
    (None, None, None),
    (None, "120.0.2210.91", "120.0.2210.91"),
    ("121.0.2277.83", None, "121.0.2277.83"),
    ("0.0.0.0", None, None),
    ("0.0.0.0", "120.0.2210.91", "120.0.2210.91"),
    (None, "", None),
], ids=["no-key", "user-pv", "machine-pv", "machine-zero", "machine-zero-user-pv", "user-empty"])
def test_engine_check(clean, installer, release_files, machine_pv, user_pv, found):
    installation = clean
    engine_keys = {ENGINE_KEYS[hive]: {"pv": pv}
                   for hive, pv in (("HKLM", machine_pv), ("HKCU", user_pv)) if pv is not None}
    if engine_keys:
        installation.registry_change(set_values=engine_keys)

    installation.run_installer(installer)

    log = installation.log()
    if found:
        assert f"{ENGINE_FOUND}: {found}" in log
        assert ENGINE_MISSING not in log
    else:
        assert ENGINE_MISSING in log and "https://go.microsoft.com/fwlink/p/?LinkId=2124703" in log
        assert ENGINE_FOUND not in log
    # Installed either way.
    assert files_of(installation.folder)[EXE] == release_files[EXE]


def test_portable_archive_holds_the_program_and_its_loader(pytestconfig, release_files, version):
    from conftest import option_path
    archive = option_path(pytestconfig, "portable")
    folder = f"zoq-meet-{version}-win-x64"
    with zipfile.ZipFile(archive) as zipped:
        names = {name.rstrip("/") for name in zipped.namelist()}
        assert names <= {folder, f"{folder}/{EXE}", f"{folder}/WebView2Loader.dll"}
        for name, data in release_files.items():
            assert zipped.read(f"{folder}/{name}") == data
