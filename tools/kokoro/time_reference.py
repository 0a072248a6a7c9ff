#!/usr/bin/python3
"""Times the PyTorch reference network on a model folder the way
bench/kokoro_bench times the engine: every token held for 3 frames, a
warm-up and the best of 3, the real-time factor per thread count and length.

    time_reference.py MODEL_FOLDER THREADS,... PHONEMES,...
"""
import json
import math
import os
import struct
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kokoro_reference import Kokoro  # noqa: E402


def read_safetensors(path):
    data = open(path, "rb").read()
    size = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + size])
    kinds = {"F32": np.float32, "F16": np.float16}
    tensors = {}
    for name, entry in header.items():
        begin, end = entry["data_offsets"]
        raw = np.frombuffer(data[8 + size + begin:8 + size + end], dtype=kinds[entry["dtype"]])
        tensors[name] = torch.tensor(raw.astype(np.float32).reshape(entry["shape"]))
    return tensors


def main():
    folder, threads, lengths = sys.argv[1], sys.argv[2].split(","), sys.argv[3].split(",")
    config = json.load(open(os.path.join(folder, "config.json"), encoding="utf-8"))
    weights = read_safetensors(os.path.join(folder, "kokoro-v1_0.safetensors"))
    model = Kokoro(config).eval()
    for component in ("bert", "bert_encoder", "predictor", "text_encoder", "decoder"):
        prefix = component + "."
        getattr(model, component).load_state_dict({k[len(prefix):]: v for k, v in weights.items() if k.startswith(prefix)})
    voice = read_safetensors(os.path.join(folder, "voices", "af_heart.safetensors"))["voice"]
    alphabet = sorted(config["vocab"].values())
    with torch.no_grad():
        for count in threads:
            torch.set_num_threads(int(count))
            for length in map(int, lengths):
                ids = [0] + [alphabet[(i * 37) % len(alphabet)] for i in range(length)] + [0]
                ref_s = voice[length - 1]
                durations = torch.full((len(ids),), 3, dtype=torch.long)
                frames = 3 * len(ids)
                f0 = 150 + 40 * torch.sin(0.05 * torch.arange(2 * frames, dtype=torch.float32))
                n = torch.zeros(2 * frames)
                best = math.inf
                for run in range(4):  # a warm-up, then the best of 3
                    start = time.perf_counter()
                    model.predict(ids, ref_s, 1.0)
                    model.render(ids, durations, f0, n, ref_s, None)
                    if run > 0:
                        best = min(best, time.perf_counter() - start)
                audio = frames * 600 / 24000
                print(f"pytorch threads {int(count):2d}  phonemes {length:4d}  audio {audio:6.2f} s  compute {best:7.3f} s  "
                      f"real-time factor {best / audio:.3f}")


if __name__ == "__main__":
    main()
