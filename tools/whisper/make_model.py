#!/usr/bin/env python3
"""Writes a small Whisper model with random weights in the Hugging Face layout.

The folder gets config.json, generation_config.json, tokenizer.json and the
weights (model.safetensors, or shards with model.safetensors.index.json).
Dimensions are tiny, the vocabulary is real (51864 English-only, 51865
multilingual, 51866 large-v3 style), and the special tokens sit at their real
ids. Only numpy is needed, so tests can regenerate the models; the same seed
gives the same bytes (numpy's legacy RandomState stream, uniform draws only).

    make_model.py --out DIR [--vocab 51865] [--mels 80] [--dtype F32|F16|BF16]
                  [--shards N] [--no-prefix] [--untied] [--no-tokenizer] [--seed S]
"""
import argparse
import json
import os
import struct

import numpy as np

from whisper_vocabulary import LANGUAGE_CODES, special_tokens, byte_level_alphabet


def sinusoids(length, channels):
    step = np.log(10000) / (channels // 2 - 1)
    inverse = np.exp(-step * np.arange(channels // 2))
    scaled = np.arange(length)[:, None] * inverse[None, :]
    return np.concatenate([np.sin(scaled), np.cos(scaled)], axis=1)


def make_weights(args, rng):
    d, f, m, v = args.d_model, 4 * args.d_model, args.mels, args.vocab
    weights = {}

    def uniform(name, shape, scale):
        weights[name] = rng.uniform(-scale, scale, size=shape)

    def linear(name, rows, columns, bias=True):
        uniform(name + ".weight", (rows, columns), 1.0 / np.sqrt(columns))
        if bias:
            uniform(name + ".bias", (rows,), 0.1)

    def norm(name):
        weights[name + ".weight"] = 1.0 + rng.uniform(-0.2, 0.2, size=(d,))
        uniform(name + ".bias", (d,), 0.1)

    def attention(name):
        linear(name + ".q_proj", d, d)
        linear(name + ".k_proj", d, d, bias=False)
        linear(name + ".v_proj", d, d)
        linear(name + ".out_proj", d, d)

    e = "model.encoder."
    uniform(e + "conv1.weight", (d, m, 3), 1.0 / np.sqrt(3 * m))
    uniform(e + "conv1.bias", (d,), 0.1)
    uniform(e + "conv2.weight", (d, d, 3), 1.0 / np.sqrt(3 * d))
    uniform(e + "conv2.bias", (d,), 0.1)
    weights[e + "embed_positions.weight"] = sinusoids(1500, d)
    for i in range(args.layers):
        p = f"{e}layers.{i}."
        attention(p + "self_attn")
        norm(p + "self_attn_layer_norm")
        linear(p + "fc1", f, d)
        linear(p + "fc2", d, f)
        norm(p + "final_layer_norm")
    norm(e + "layer_norm")

    t = "model.decoder."
    uniform(t + "embed_tokens.weight", (v, d), args.embed_scale)
    uniform(t + "embed_positions.weight", (448, d), 0.5)
    for i in range(args.layers):
        p = f"{t}layers.{i}."
        attention(p + "self_attn")
        norm(p + "self_attn_layer_norm")
        attention(p + "encoder_attn")
        # Louder cross-attention, so that the audio steers the random decoder.
        weights[p + "encoder_attn.out_proj.weight"] *= args.cross_gain
        norm(p + "encoder_attn_layer_norm")
        linear(p + "fc1", f, d)
        linear(p + "fc2", d, f)
        norm(p + "final_layer_norm")
    norm(t + "layer_norm")
    # Random weights rarely pick end-of-text; a longer end-of-text row makes
    # its logit swing wider, so greedy decoding ends within a few dozen tokens.
    eot = special_tokens(v)["<|endoftext|>"]
    weights[t + "embed_tokens.weight"][eot] *= args.eot_boost
    if args.untied:
        weights["proj_out.weight"] = weights[t + "embed_tokens.weight"].copy()
    if args.no_prefix:
        weights = {(k[len("model."):] if k.startswith("model.") else k): w for k, w in weights.items()}
    return weights


def encode(values, dtype):
    values = np.ascontiguousarray(values, dtype=np.float32)
    if dtype == "F32":
        return values.astype("<f4").tobytes()
    if dtype == "F16":
        return values.astype("<f2").tobytes()
    # BF16: round to nearest even on the upper 16 bits.
    bits = values.view(np.uint32).astype(np.uint64)
    rounded = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
    return rounded.astype("<u2").tobytes()


def write_safetensors(path, tensors, dtype):
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name in sorted(tensors):
        data = encode(tensors[name], dtype)
        header[name] = {"dtype": dtype, "shape": list(tensors[name].shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for data in blobs:
            out.write(data)


def write_weights(folder, weights, dtype, shards):
    if shards <= 1:
        write_safetensors(os.path.join(folder, "model.safetensors"), weights, dtype)
        return
    names = sorted(weights)
    weight_map = {}
    for s in range(shards):
        file = f"model-{s + 1:05d}-of-{shards:05d}.safetensors"
        part = {n: weights[n] for n in names[s::shards]}
        write_safetensors(os.path.join(folder, file), part, dtype)
        weight_map.update({n: file for n in part})
    total = sum(w.size for w in weights.values()) * (4 if dtype == "F32" else 2)
    with open(os.path.join(folder, "model.safetensors.index.json"), "w") as out:
        json.dump({"metadata": {"total_size": total}, "weight_map": weight_map}, out, indent=1)


def tokenizer_json(vocab_size):
    specials = special_tokens(vocab_size)
    eot = specials["<|endoftext|>"]
    vocab = {}
    for token in byte_level_alphabet():
        vocab[token] = len(vocab)
    letters = "abcdefghijklmnopqrstuvwxyz"
    while len(vocab) < eot:
        i, word = len(vocab), ""
        n = i
        while n:
            word = letters[n % 26] + word
            n //= 26
        vocab[("\u0120" if i % 3 else "") + word] = i
    vocab["<|endoftext|>"] = eot
    added = [{"id": i, "content": text, "single_word": False, "lstrip": False, "rstrip": False, "normalized": False,
              "special": not text[2:3].isdigit()} for text, i in sorted(specials.items(), key=lambda item: item[1])]
    merges = ["\u0120 a", "\u0120 t", "h e", "i n"]
    return {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": None,
            "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
            "post_processor": None,
            "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
            "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                      "end_of_word_suffix": "", "fuse_unk": False, "vocab": vocab, "merges": merges}}


def write_configs(folder, args):
    specials = special_tokens(args.vocab)
    multilingual = args.vocab >= 51865
    eot, sot = specials["<|endoftext|>"], specials["<|startoftranscript|>"]
    config = {"architectures": ["WhisperForConditionalGeneration"], "model_type": "whisper",
              "activation_function": "gelu", "d_model": args.d_model, "encoder_layers": args.layers,
              "decoder_layers": args.layers, "encoder_attention_heads": args.heads,
              "decoder_attention_heads": args.heads, "encoder_ffn_dim": 4 * args.d_model,
              "decoder_ffn_dim": 4 * args.d_model, "num_mel_bins": args.mels, "vocab_size": args.vocab,
              "max_source_positions": 1500, "max_target_positions": 448, "scale_embedding": False,
              "decoder_start_token_id": sot, "eos_token_id": eot, "bos_token_id": eot, "pad_token_id": eot,
              "begin_suppress_tokens": [220, eot], "torch_dtype": "float32"}
    with open(os.path.join(folder, "config.json"), "w") as out:
        json.dump(config, out, indent=2)
    generation = {"begin_suppress_tokens": [220, eot], "decoder_start_token_id": sot, "eos_token_id": eot,
                  "max_length": 448, "pad_token_id": eot, "is_multilingual": multilingual,
                  "no_timestamps_token_id": specials["<|notimestamps|>"],
                  # A short stand-in for the "non-speech" symbol list of the real files.
                  "suppress_tokens": [1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91,
                                      92, 93, 359, 503, 522, 542, 873, 893, 902, 918, 922, 931, 1350, 1853, 1982,
                                      2460, 2627, 3246, 3253, 3268, 3536, 3846, 3961, 4183, 4667, 6585, 6647, 7273,
                                      9061, 9383, 10428, 10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635,
                                      15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130, 26161,
                                      26435, 28279, 29464, 31650, 32302, 32470, 36865, 42863, 47425, 49870, 50254,
                                      specials.get("<|translate|>"), specials.get("<|transcribe|>"), sot,
                                      specials["<|startofprev|>"], specials["<|startoflm|>"],
                                      specials["<|nospeech|>"]]}
    if multilingual:
        generation["lang_to_id"] = {f"<|{c}|>": specials[f"<|{c}|>"] for c in LANGUAGE_CODES if f"<|{c}|>" in specials}
        generation["task_to_id"] = {"translate": specials["<|translate|>"], "transcribe": specials["<|transcribe|>"]}
        generation["forced_decoder_ids"] = [[1, None], [2, specials["<|transcribe|>"]]]
    else:
        generation["forced_decoder_ids"] = [[1, specials["<|notimestamps|>"]]]
    with open(os.path.join(folder, "generation_config.json"), "w") as out:
        json.dump(generation, out, indent=2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--vocab", type=int, default=51865, choices=[51864, 51865, 51866])
    parser.add_argument("--mels", type=int, default=80)
    parser.add_argument("--d-model", type=int, default=64)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--layers", type=int, default=2)
    parser.add_argument("--dtype", default="F32", choices=["F32", "F16", "BF16"])
    parser.add_argument("--shards", type=int, default=1)
    parser.add_argument("--no-prefix", action="store_true")
    parser.add_argument("--untied", action="store_true")
    parser.add_argument("--no-tokenizer", action="store_true")
    parser.add_argument("--embed-scale", type=float, default=0.2)
    parser.add_argument("--eot-boost", type=float, default=8.0)
    parser.add_argument("--cross-gain", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.RandomState(args.seed)
    write_weights(args.out, make_weights(args, rng), args.dtype, args.shards)
    write_configs(args.out, args)
    if not args.no_tokenizer:
        with open(os.path.join(args.out, "tokenizer.json"), "w", encoding="utf-8") as out:
            json.dump(tokenizer_json(args.vocab), out, ensure_ascii=False)


if __name__ == "__main__":
    main()
