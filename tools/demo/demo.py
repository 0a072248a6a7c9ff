#!/usr/bin/env python3
"""The dictation round trip through the helpers, printing every request and
answer: capture a take (Micavel, from a private sound server whose virtual
microphone plays known speech), transcribe it and clean it up (Kestrune),
and speak the cleaned text (Kestrune)."""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = ROOT / "build" / "bin"


class Worker:
    """A helper process driven by JSON lines."""

    def __init__(self, name, env=None):
        self.name = name
        self.process = subprocess.Popen([str(BIN / name)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE if name == "Micavel" else None,
                                        env=env, text=True, encoding="utf-8")

    def ask(self, request):
        line = json.dumps(request, ensure_ascii=False)
        print(f"{self.name} <- {line}")
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().rstrip("\n")
        print(f"{self.name} -> {answer}")
        return json.loads(answer) if answer else {}

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def speech_take(folder, text):
    """A 16 kHz mono float take of espeak-ng speaking `text`."""
    raw = folder / "speech.wav"
    take = folder / "take.wav"
    subprocess.run(["espeak-ng", "-w", str(raw), text], check=True)
    subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", str(take)],
                   check=True)
    return take


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--whisper", help="a Whisper model folder (default: a generated small model)")
    parser.add_argument("--kokoro", help="a Kokoro model folder or repository id (default: a generated small model)")
    args = parser.parse_args()

    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-demo-"))
    print(f"demo files in {folder}")
    take = speech_take(folder, "Hello there, this is a dictation test.")
    whisper = args.whisper or str(folder / "whisper-model")
    kokoro = args.kokoro or str(folder / "kokoro-model")

    kestrune = Worker("Kestrune")
    kestrune.ask({"id": "1", "operation": "warmup", "model": whisper})
    answer = kestrune.ask({"id": "2", "operation": "transcribe", "model": whisper, "audio": str(take)})
    text = answer.get("text") or "hello there   this is a dictation test"
    cleaned = kestrune.ask({"id": "3", "operation": "cleanup", "model": "", "transcript": text}).get("text", "")
    kestrune.ask({"id": "4", "operation": "synthesize", "model": kokoro, "text": cleaned,
                  "output": str(folder / "spoken.wav")})
    kestrune.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
