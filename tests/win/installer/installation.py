"""The installed program as the tests see it in the session's Wine prefix: its files, its registry
values (read back with Wine's reg.exe), the installer and uninstaller runs, and programs started
from the installation."""

from __future__ import annotations

import re
import subprocess
import time
from pathlib import Path

from harness.wait import wait_until
from winharness import WINE, WINESERVER, WineDesktop, end_programs, z_path

PRODUCT = "ZOQ Meet"
IDENTIFIER = "uz.zoq.meet.desktop"
EXE = "zoq-meet.exe"
SCHEME_KEY = r"HKCU\Software\Classes\zoqmeet"
MACHINE_SCHEME_KEY = r"HKLM\Software\Classes\zoqmeet"
UNINSTALL_ROOT = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + "\\" + IDENTIFIER
ENGINE_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
ENGINE_KEYS = {"HKLM": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + ENGINE_CLIENT,
               "HKCU": r"HKCU\Software" + "\\" + ENGINE_CLIENT}
# An installer run under Wine takes about 3 s here; the bound leaves room for a loaded machine.
RUN_TIMEOUT = 180

def parse_hive(text: str) -> dict[str, dict[str, str | int]]:
    """Wine's hive file (user.reg, system.reg) as {key path: {value name: data}}; strings and
    DWORDs. Key paths are relative to the hive and written with doubled backslashes."""
    keys: dict[str, dict[str, str | int]] = {}
    current: dict[str, str | int] | None = None
    for line in text.splitlines():
        header = re.match(r"^\[((?:[^\]\\]|\\.)*)\]", line)
        if header:
            current = keys.setdefault(header.group(1).replace("\\\\", "\\"), {})
            continue
        if current is None:
            continue
        match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if not match:
            continue
        value_name = "" if match.group(1) == "@" else _unescape(match.group(2))
        data = match.group(3)
        if data.startswith('"') and data.endswith('"'):
            current[value_name] = _unescape(data[1:-1])
        elif data.startswith("dword:"):
            current[value_name] = int(data[len("dword:"):], 16)
        else:
            current[value_name] = data
    return keys


def _long_hive(key: str) -> str:
    hive, _, rest = key.partition("\\")
    return {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}[hive] + "\\" + rest


def _unescape(text: str) -> str:
    return re.sub(r"\\(.)", r"\1", text)


class Installation:
    def __init__(self, desktop: WineDesktop):
        self.desktop = desktop
        users = desktop.prefix / "drive_c" / "users"
        [self.user] = [p for p in users.iterdir() if p.name != "Public" and p.is_dir()]
        self.local = self.user / "AppData" / "Local"
        self.folder = self.local / "Programs" / PRODUCT
        self.profile = self.local / IDENTIFIER
        self.start_menu_shortcut = (self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                                    "Start Menu" / "Programs" / f"{PRODUCT}.lnk")
        self.programs: list[subprocess.Popen] = []

    # -- registry ------------------------------------------------------------------------------
    # Read from the prefix's hive files, which the wineserver writes when it ends: every run below
    # waits for that, so no Wine process (several seconds each on a loaded machine) is needed.
    def registry(self, key: str) -> dict[str, dict[str, str | int]]:
        """The key and its subkeys as {path: {value name ("" for the default): data}}; {} when the
        key does not exist."""
        hive, _, path = key.partition("\\")
        hive_file = self.desktop.prefix / ("user.reg" if hive == "HKCU" else "system.reg")
        keys = parse_hive(hive_file.read_text(encoding="utf-8", errors="replace"))
        wanted = path.lower()
        return {f"{hive}\\{name}": values for name, values in keys.items()
                if name.lower() == wanted or name.lower().startswith(wanted + "\\")}

    def values(self, key: str) -> dict[str, str | int] | None:
        return self.registry(key).get(key)

    def registry_change(self, delete: tuple[str, ...] = (), set_values: dict | None = None) -> None:
        """Deletes keys and sets string values ({key: {name: data}}) in one reg.exe import."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key in delete:
            lines += [f"[-{_long_hive(key)}]", ""]
        for key, values in (set_values or {}).items():
            lines.append(f"[{_long_hive(key)}]")
            for name, data in values.items():
                escaped = data.replace("\\", "\\\\").replace('"', '\\"')
                lines.append(("@" if name == "" else f'"{name}"') + f'="{escaped}"')
            lines.append("")
        changes = self.desktop.root / "changes.reg"
        changes.write_bytes("\r\n".join(lines).encode("utf-16"))
        self.desktop.wine("reg", "import", z_path(changes), timeout=RUN_TIMEOUT)
        self.wait_for_prefix_idle()

    def mentions_of_product(self, key: str) -> list[str]:
        """Keys and values under `key` whose name or data mentions the program."""
        found = []
        for path, values in self.registry(key).items():
            for name, data in [("", path), *values.items()]:
                if "zoq" in f"{name}={data}".lower():
                    found.append(f"{path}: {name}={data}")
        return found

    # -- runs ----------------------------------------------------------------------------------
    def run_installer(self, installer: Path, *args: str, wait_for_idle: bool = True) -> float:
        """A silent install; returns how long the installer ran (it ends when done). Then, unless
        told otherwise, waits for the prefix to be idle, so that its hives are written."""
        began = time.monotonic()
        self.desktop.wine(str(installer), "/S", *args, timeout=RUN_TIMEOUT)
        took = time.monotonic() - began
        if wait_for_idle:
            self.wait_for_prefix_idle()
        return took

    def run_uninstaller(self, *args: str) -> None:
        """The uninstall entry's quiet command, as Windows would run it. The uninstaller copies
        itself to the temporary folder and returns at once: the wait is for every process of the
        prefix to end."""
        quiet = self.values(UNINSTALL_KEY)["QuietUninstallString"]
        match = re.fullmatch(r'"([^"]+)" (/S)', quiet)
        assert match, quiet
        self.desktop.wine(self.unix_path(match.group(1)), match.group(2), *args, timeout=RUN_TIMEOUT)
        self.wait_for_prefix_idle()

    def wait_for_prefix_idle(self) -> None:
        """Until every process of the prefix has ended and the wineserver has written the hives."""
        subprocess.run([WINESERVER, "-w"], env=self.desktop.env(), capture_output=True,
                       timeout=RUN_TIMEOUT)

    def unix_path(self, windows_path: str) -> str:
        """C:\\users\\... as a path on this machine."""
        assert windows_path[1:3] == ":\\", windows_path
        drive = windows_path[0].lower()
        rest = windows_path[3:].replace("\\", "/")
        if drive == "z":
            return "/" + rest
        return str(self.desktop.prefix / f"drive_{drive}" / rest)

    def windows_path(self, path: Path) -> str:
        relative = path.relative_to(self.desktop.prefix / "drive_c")
        return "C:\\" + str(relative).replace("/", "\\")

    def log(self) -> str:
        return (self.folder / "install.log").read_bytes().decode("utf-16")

    # -- the installed program -----------------------------------------------------------------
    def start_program(self, engine_address: str, *args: str) -> subprocess.Popen:
        """The installed executable, as a shortcut would start it, talking to the stand-in."""
        proc = subprocess.Popen([WINE, str(self.folder / EXE), *args], cwd=self.folder,
                                env=self.desktop.env(ZOQ_WIN_STANDIN_CONTROL=engine_address),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(proc)
        return proc

    def stop_programs(self) -> None:
        end_programs(self.programs)
        self.programs.clear()

    def reset(self) -> None:
        """Nothing of the program left in the prefix, whatever a test did."""
        # Programs started through the shell are not ours to wait on: end the prefix's processes.
        subprocess.run([WINESERVER, "-k"], env=self.desktop.env(), capture_output=True, timeout=60)
        self.wait_for_prefix_idle()
        keys = (SCHEME_KEY, MACHINE_SCHEME_KEY, UNINSTALL_KEY, *ENGINE_KEYS.values())
        if any(self.registry(key) for key in keys):
            self.registry_change(delete=keys)
        for path in (self.folder, self.profile):
            if path.exists():
                subprocess.run(["rm", "-rf", str(path)], check=True)
        self.start_menu_shortcut.unlink(missing_ok=True)
        for desktop_folder in self.desktop_folders():
            (desktop_folder / f"{PRODUCT}.lnk").unlink(missing_ok=True)

    def desktop_folders(self) -> list[Path]:
        # Wine links the Windows desktop to the Linux one ($HOME/Desktop) when that exists.
        return [self.user / "Desktop", self.desktop.root / "Desktop"]


def wait_for_exit(proc: subprocess.Popen, timeout: float, what: str) -> int:
    return wait_until(lambda: proc.poll() is not None and (proc.returncode,), timeout, what)[0]
