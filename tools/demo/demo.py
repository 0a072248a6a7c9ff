#!/usr/bin/env python3
"""The dictation round trip through the helpers, printing every request and
answer: Micavel captures a take from the sound server (a private one whose
virtual microphone plays known speech, unless one is already running),
Kestrune transcribes it, cleans the transcript up and speaks it."""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = ROOT / "build" / "bin"
SERVICES = ROOT / "scripts" / "test-services"
SPEECH = "Hello there, this is a dictation test."
GENERATED_NOTE = ("(the default models are generated with random weights: the transcript and the speech "
                  "are not meaningful; pass WHISPER=<folder> KOKORO=<folder or owner/name> for real ones)")


def shown(line, limit=400):
    """The line as printed: long ones are cut, saying how much was left out."""
    return line if len(line) <= limit else f"{line[:limit]}... ({len(line) - limit} more characters)"


class Worker:
    """A helper process driven by JSON lines."""

    def __init__(self, name, env=None):
        self.name = name
        self.process = subprocess.Popen([str(BIN / name)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True, encoding="utf-8")

    def ask(self, request):
        line = json.dumps(request, ensure_ascii=False)
        print(f"{self.name} <- {shown(line)}", flush=True)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().rstrip("\n")
        print(f"{self.name} -> {shown(answer)}", flush=True)
        return json.loads(answer) if answer else {}

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def server_reachable():
    return subprocess.run(["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def start_private_server(folder):
    """Starts a private PulseAudio daemon; returns the environment that reaches it."""
    runtime = folder / "pulse"
    exports = subprocess.run([str(SERVICES), "start", str(runtime)], check=True, capture_output=True,
                             text=True).stdout
    env = dict(os.environ)
    for line in exports.splitlines():
        name, value = line.removeprefix("export ").split("=", 1)
        env[name] = value.strip("'")
    subprocess.run([str(SERVICES), "speaker-mic", str(runtime)], check=True, env=env)
    return runtime, env


def capture_take(folder, take, env, play):
    """Drives Micavel through prepare, arm, start with the press time, and stop."""
    micavel = Worker("Micavel", env)
    micavel.ask({"id": "m1", "operation": "prepare"})
    micavel.ask({"id": "m2", "operation": "arm"})
    time.sleep(0.5)
    press = time.time() * 1000.0
    micavel.ask({"id": "m3", "operation": "start", "outputPath": str(take), "since": press})
    if play:
        play()
    else:
        print("speak now: recording for 5 seconds", flush=True)
        time.sleep(5)
    time.sleep(0.5)
    micavel.ask({"id": "m4", "operation": "stop"})
    micavel.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--whisper", help="a Whisper model folder (default: a generated small model)")
    parser.add_argument("--kokoro", help="a Kokoro model folder or repository id (default: a generated small model)")
    args = parser.parse_args()

    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-demo-"))
    print(f"demo files in {folder}", flush=True)
    if not args.whisper or not args.kokoro:
        print(GENERATED_NOTE, flush=True)
    whisper = args.whisper
    if not whisper:
        whisper = str(folder / "whisper-model")
        subprocess.run([sys.executable, str(ROOT / "tools/whisper/make_model.py"), "--out", whisper], check=True,
                       stdout=subprocess.DEVNULL)
    kokoro = args.kokoro or str(ROOT / "engines/kokoro/tests/fixtures/small-model")

    speech = folder / "speech.wav"
    subprocess.run(["espeak-ng", "-w", str(speech), SPEECH], check=True)
    take = folder / "take.wav"
    runtime = None
    try:
        if server_reachable():
            capture_take(folder, take, None, None)
        else:
            runtime, env = start_private_server(folder)
            print(f"private sound server in {runtime}; its microphone plays: {SPEECH!r}", flush=True)
            capture_take(folder, take, env,
                         lambda: subprocess.run([str(SERVICES), "play", str(runtime), str(speech)], check=True, env=env))
    finally:
        if runtime:
            subprocess.run([str(SERVICES), "stop", str(runtime)], check=False)

    kestrune = Worker("Kestrune")
    kestrune.ask({"id": "k1", "operation": "warmup", "model": whisper})
    answer = kestrune.ask({"id": "k2", "operation": "transcribe", "model": whisper, "audio": str(take)})
    transcript = answer.get("text", "")
    cleaned = kestrune.ask({"id": "k3", "operation": "cleanup", "model": "", "transcript": transcript}).get("text", "")
    spoken = folder / "spoken.wav"
    kestrune.ask({"id": "k4", "operation": "synthesize", "model": kokoro, "text": cleaned or SPEECH,
                  "output": str(spoken)})
    kestrune.close()
    print(f"take: {take}\nspoken: {spoken}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
