"""A real sound server in the test's session: PulseAudio with one null source (a clocked source of
silence), which the engine lists through GStreamer's device monitor as a microphone. No switch
in the app. (A null sink's monitor does not serve: the engine leaves monitor sources out of its
device list, "no device was found amongst 0 devices".)"""

from __future__ import annotations

import subprocess

from .wait import wait_until


class SoundServer:
    def __init__(self, session, name: str = "pulseaudio"):
        self.env = session.env()
        # -n: none of the machine's default modules; only the socket and the null source.
        self.proc = session.spawn(
            name,
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
             "-L", "module-native-protocol-unix", "-L", "module-null-source source_name=e2e_microphone"],
            env=self.env,
        )
        wait_until(lambda: "e2e_microphone" in self.sources(), 15, "PulseAudio to offer the null source")

    def sources(self) -> str:
        out = subprocess.run(["pactl", "list", "short", "sources"], env=self.env, capture_output=True, text=True,
                             timeout=10)
        return out.stdout if out.returncode == 0 else ""
