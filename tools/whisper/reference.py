#!/usr/bin/env python3
"""Reference outputs for the generated Whisper models, computed with PyTorch.

This is an independent forward pass (torch.stft features, torch layers, a
decoder re-run over the whole sequence at every step, no caches) written from
the published model definition. It writes, for each case: samples of the
log-mel features, the encoder output and the first logits of the first window,
the greedy token ids of every window, the detected language, the transcript
and the smallest top-two logit margin met while decoding.

    /usr/bin/python3 reference.py MODELS_FOLDER SIGNALS_JSON OUT_JSON

MODELS_FOLDER holds the generated models named in CASES;
regenerate_reference.sh makes them and runs this over them.
"""
import json
import math
import os
import re
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

from whisper_vocabulary import LANGUAGE_CODES, byte_decoder

# name -> (model folder, signal, language argument)
CASES = [
    ("multi-tones-de", "multi", "tones", "de"),
    ("multi-tones-german", "multi", "tones", "German"),
    ("multi-tones-detect", "multi", "tones", None),
    ("multi-sweep-unknown", "multi", "sweep", "klingon"),
    ("multi-long", "multi", "long", "en"),
    ("english-sweep", "english", "sweep", "de"),
    ("v3-tones-yue", "v3", "tones", "yue"),
    ("multi-tones-yue-unknown", "multi", "tones", "yue"),
]
SAMPLE_STRIDE = 997
WINDOW = 480000


def read_safetensors(path):
    with open(path, "rb") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        header = json.loads(f.read(n))
        data = f.read()
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[begin:end]
        if entry["dtype"] == "F32":
            values = np.frombuffer(raw, "<f4")
        elif entry["dtype"] == "F16":
            values = np.frombuffer(raw, "<f2").astype(np.float32)
        else:
            values = (np.frombuffer(raw, "<u2").astype(np.uint32) << 16).view(np.float32)
        tensors[name] = torch.from_numpy(values.reshape(entry["shape"]).astype(np.float32))
    return tensors


def read_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    if os.path.exists(index):
        tensors = {}
        for file in sorted(set(json.load(open(index))["weight_map"].values())):
            tensors.update(read_safetensors(os.path.join(folder, file)))
    else:
        tensors = read_safetensors(os.path.join(folder, "model.safetensors"))
    return {(k if k.startswith("model.") or k == "proj_out.weight" else "model." + k): v for k, v in tensors.items()}


def make_signal(spec):
    n = int(round(spec["seconds"] * 16000))
    t = np.arange(n, dtype=np.float64) / 16000.0
    x = np.zeros(n)
    for frequency, amplitude, phase in spec["tones"]:
        x += amplitude * np.sin(2 * math.pi * frequency * t + phase)
    x *= 1.0 + spec["depth"] * np.sin(2 * math.pi * spec["modulation"] * t)
    for start, end in spec["silent"]:
        x[int(round(start * 16000)):int(round(end * 16000))] = 0.0
    return x.astype(np.float32)


def mel_filters(n_mels):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        linear = 3.0 * f / 200.0
        return np.where(f >= 1000.0, 15.0 + 27.0 * np.log(np.maximum(f, 1e-10) / 1000.0) / np.log(6.4), linear)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m >= 15.0, 1000.0 * np.exp(np.log(6.4) * (m - 15.0) / 27.0), 200.0 * m / 3.0)

    bins = np.arange(201) * 8000.0 / 200.0
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), n_mels + 2))
    filters = np.zeros((n_mels, 201))
    for i in range(n_mels):
        lower = (bins - edges[i]) / (edges[i + 1] - edges[i])
        upper = (edges[i + 2] - bins) / (edges[i + 2] - edges[i + 1])
        filters[i] = np.maximum(0.0, np.minimum(lower, upper)) * 2.0 / (edges[i + 2] - edges[i])
    return torch.from_numpy(filters)


def log_mel(window, n_mels):
    audio = torch.zeros(WINDOW, dtype=torch.float64)
    audio[: len(window)] = torch.from_numpy(window.astype(np.float64))
    stft = torch.stft(audio, 400, 160, window=torch.hann_window(400, dtype=torch.float64), center=True,
                      pad_mode="reflect", return_complex=True)
    power = stft[:, :-1].abs() ** 2
    mel = mel_filters(n_mels) @ power
    log = torch.clamp(mel, min=1e-10).log10()
    log = torch.maximum(log, log.max() - 8.0)
    return ((log + 4.0) / 4.0).float()


class Whisper:
    def __init__(self, folder):
        self.config = json.load(open(os.path.join(folder, "config.json")))
        self.generation = json.load(open(os.path.join(folder, "generation_config.json")))
        self.w = read_weights(folder)
        self.heads = self.config["encoder_attention_heads"]
        tokenizer = json.load(open(os.path.join(folder, "tokenizer.json"), encoding="utf-8"))
        self.added = {t["content"]: t["id"] for t in tokenizer["added_tokens"]}
        self.special_ids = {t["id"] for t in tokenizer["added_tokens"] if t["special"]}
        self.id_to_token = {i: s for s, i in tokenizer["model"]["vocab"].items()}
        self.eot = self.added["<|endoftext|>"]
        self.timestamp_begin = self.added["<|0.00|>"]

    def linear(self, x, name, bias=True):
        return F.linear(x, self.w[name + ".weight"], self.w.get(name + ".bias") if bias else None)

    def norm(self, x, name):
        return F.layer_norm(x, (x.shape[-1],), self.w[name + ".weight"], self.w[name + ".bias"], 1e-5)

    def attention(self, x, source, name, causal):
        q = self.linear(x, name + ".q_proj")
        k = self.linear(source, name + ".k_proj", bias=False)
        v = self.linear(source, name + ".v_proj")
        heads, d = self.heads, x.shape[-1] // self.heads
        q, k, v = (t.view(t.shape[0], heads, d).transpose(0, 1) for t in (q, k, v))
        scores = q @ k.transpose(1, 2) / math.sqrt(d)
        if causal:
            mask = torch.triu(torch.ones(scores.shape[-2:], dtype=torch.bool), 1)
            scores = scores.masked_fill(mask, float("-inf"))
        out = (scores.softmax(-1) @ v).transpose(0, 1).reshape(x.shape[0], -1)
        return self.linear(out, name + ".out_proj")

    def mlp(self, x, name):
        return self.linear(F.gelu(self.linear(x, name + "fc1")), name + "fc2")

    def encode(self, mel):
        e = "model.encoder."
        x = F.gelu(F.conv1d(mel[None], self.w[e + "conv1.weight"], self.w[e + "conv1.bias"], padding=1))
        x = F.gelu(F.conv1d(x, self.w[e + "conv2.weight"], self.w[e + "conv2.bias"], stride=2, padding=1))
        x = x[0].T + self.w[e + "embed_positions.weight"]
        for i in range(self.config["encoder_layers"]):
            p = f"{e}layers.{i}."
            x = x + self.attention(self.norm(x, p + "self_attn_layer_norm"), self.norm(x, p + "self_attn_layer_norm"),
                                   p + "self_attn", False)
            x = x + self.mlp(self.norm(x, p + "final_layer_norm"), p)
        return self.norm(x, e + "layer_norm")

    def logits(self, tokens, audio):
        """The logits of the last position of a token sequence."""
        t = "model.decoder."
        x = self.w[t + "embed_tokens.weight"][tokens] + self.w[t + "embed_positions.weight"][: len(tokens)]
        for i in range(self.config["decoder_layers"]):
            p = f"{t}layers.{i}."
            h = self.norm(x, p + "self_attn_layer_norm")
            x = x + self.attention(h, h, p + "self_attn", True)
            x = x + self.attention(self.norm(x, p + "encoder_attn_layer_norm"), audio, p + "encoder_attn", False)
            x = x + self.mlp(self.norm(x, p + "final_layer_norm"), p)
        x = self.norm(x[-1:], t + "layer_norm")
        projection = self.w.get("proj_out.weight", self.w[t + "embed_tokens.weight"])
        return x @ projection.T

    def language_tokens(self):
        return [self.added[f"<|{c}|>"] for c in LANGUAGE_CODES if f"<|{c}|>" in self.added]

    def suppressed(self, first):
        ids = set(self.generation.get("suppress_tokens", []))
        ids |= {i for i in self.special_ids if i != self.eot}
        ids |= set(range(self.timestamp_begin, self.config["vocab_size"]))
        if first:
            ids |= set(self.generation.get("begin_suppress_tokens", [])) | {self.eot}
        return sorted(ids)

    def decode_text(self, ids):
        decoder = byte_decoder()
        data = bytes(decoder[c] for i in ids if i < self.timestamp_begin and i not in self.special_ids
                     for c in self.id_to_token.get(i, ""))
        return data.decode("utf-8", errors="replace").strip()


NAMES = {"english": "en", "chinese": "zh", "german": "de", "spanish": "es", "cantonese": "yue", "castilian": "es"}


def language_token(model, argument):
    """The prompt's language token for an argument, or None for detection."""
    if not argument:
        return None
    code = argument.lower()
    if code not in LANGUAGE_CODES:
        code = NAMES.get(code)
    if code is None:
        return None
    return model.added.get(f"<|{code}|>")


def run_case(model, signal, argument):
    multilingual = model.config["vocab_size"] >= 51865
    sot = model.added["<|startoftranscript|>"]
    windows = [signal[i:i + WINDOW] for i in range(0, len(signal), WINDOW)]
    result = {"windows": [], "language_token": None}
    language = language_token(model, argument) if multilingual else None
    margin = float("inf")
    for index, window in enumerate(windows):
        mel = log_mel(window, model.config["num_mel_bins"])
        audio = model.encode(mel)
        if multilingual and language is None:
            logits = model.logits(torch.tensor([sot]), audio)[0]
            candidates = model.language_tokens()
            language = candidates[int(logits[candidates].argmax())]
        prompt = [sot, language, model.added["<|transcribe|>"], model.added["<|notimestamps|>"]] if multilingual else \
            [sot, model.added["<|notimestamps|>"]]
        tokens = list(prompt)
        first_logits = None
        while len(tokens) < 448:
            logits = model.logits(torch.tensor(tokens), audio)[0].double()
            if first_logits is None:
                first_logits = logits.clone()
            logits[model.suppressed(len(tokens) == len(prompt))] = float("-inf")
            top = torch.topk(logits, 2)
            margin = min(margin, float(top.values[0] - top.values[1]))
            token = int(top.indices[0])
            if token == model.eot:
                break
            tokens.append(token)
        generated = tokens[len(prompt):]
        entry = {"tokens": generated, "text": model.decode_text(generated)}
        if index == 0:
            entry["features_sum"] = float(mel.double().sum())
            entry["features"] = mel.flatten()[::SAMPLE_STRIDE].tolist()
            entry["encoder_sum"] = float(audio.double().sum())
            entry["encoder"] = audio.flatten()[::SAMPLE_STRIDE // 4].tolist()
            entry["first_logits"] = first_logits[::SAMPLE_STRIDE // 4].tolist()
        result["windows"].append(entry)
    result["language_token"] = language
    result["prompt"] = prompt
    result["transcript"] = " ".join(w["text"] for w in result["windows"] if w["text"])
    result["smallest_margin"] = margin
    return result


def main():
    models_folder, signals_file, out_file = sys.argv[1:4]
    signals = json.load(open(signals_file))["signals"]
    models, out = {}, {"sample_stride": SAMPLE_STRIDE, "cases": {}}
    for name, model_name, signal_name, argument in CASES:
        if model_name not in models:
            models[model_name] = Whisper(os.path.join(models_folder, model_name))
        result = run_case(models[model_name], make_signal(signals[signal_name]), argument)
        result.update({"model": model_name, "signal": signal_name, "language": argument})
        out["cases"][name] = result
        print(name, [len(w["tokens"]) for w in result["windows"]], "margin", round(result["smallest_margin"], 4),
              file=sys.stderr)
    text = json.dumps(out, separators=(",", ":"))
    # Seven significant digits are more than the comparison tolerances need.
    text = re.sub(r"-?\d+\.\d{7,}(e-?\d+)?", lambda m: f"{float(m.group(0)):.7g}", text)
    with open(out_file, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
