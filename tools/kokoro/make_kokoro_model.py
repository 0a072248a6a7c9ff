#!/usr/bin/python3
"""Writes a Kokoro model folder with random weights, and optionally the
reference outputs of the PyTorch network for a few phoneme strings.

    make_kokoro_model.py OUT [--size small|real] [--dtype F16|F32] [--seed N] [--reference DIR]

The folder holds config.json, kokoro-v1_0.safetensors (component-prefixed
names, weight-norm pairs kept as weight_g/weight_v) and voices/<name>.safetensors
(tensor "voice", [510, 1, 2 * style_dim]). With --reference DIR it also
writes DIR/reference.json (the cases) and DIR/reference.safetensors (their
outputs with the source noise off).
Needs Debian's python3 with torch and numpy.
"""
import argparse
import json
import os
import struct
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kokoro_reference import Kokoro  # noqa: E402

VOCAB_ORDER = (";:,.!?—…\"()“” \u0303ʣʥʦʨᵝꭧAIOQSTWYᵊabcdefhijklmnopqrstuvwxyzɑɐɒæβɔɕçɖðʤəɚɛɜɟɡɥɨɪʝɯɰŋɳɲɴøɸθœɹɾɻʁɽʂʃʈʧʊʋʌɣɤχʎʒʔˈˌːʰʲ↓→↗↘ᵻ")
VOCAB_IDS = [1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 31, 33, 35, 36,
             39, 41, 42] + list(range(43, 49)) + list(range(50, 73)) + [75, 76, 77, 78, 80, 81, 82, 83, 85, 86,
             87, 90, 92, 99, 101, 102, 103, 110, 111, 112, 113, 114, 115, 116, 118, 119, 120, 123, 125, 126,
             128, 129, 130, 131, 132, 133, 135, 136, 138, 139, 140, 142, 143, 147, 148, 156, 157, 158, 162,
             164, 169, 171, 172, 173, 177]
assert len(VOCAB_ORDER) == len(VOCAB_IDS) == 114

ISTFTNET = {"upsample_kernel_sizes": [20, 12], "upsample_rates": [10, 6], "gen_istft_hop_size": 5,
            "gen_istft_n_fft": 20, "resblock_dilation_sizes": [[1, 3, 5], [1, 3, 5], [1, 3, 5]],
            "resblock_kernel_sizes": [3, 7, 11], "upsample_initial_channel": 512}


def make_config(size):
    config = {"istftnet": dict(ISTFTNET), "dim_in": 64, "dropout": 0.2, "hidden_dim": 512, "max_conv_dim": 512,
              "max_dur": 50, "multispeaker": True, "n_layer": 3, "n_mels": 80, "n_token": 178, "style_dim": 128,
              "text_encoder_kernel_size": 5,
              "plbert": {"hidden_size": 768, "num_attention_heads": 12, "intermediate_size": 2048,
                         "max_position_embeddings": 512, "num_hidden_layers": 12, "dropout": 0.1},
              "vocab": dict(zip(VOCAB_ORDER, VOCAB_IDS))}
    widths = {"embedding_size": 128, "decoder_wide": 1024, "decoder_residual": 64}
    if size == "small":
        config["hidden_dim"], config["style_dim"] = 32, 16
        config["istftnet"]["upsample_initial_channel"] = 32
        config["plbert"].update(hidden_size=32, num_attention_heads=2, intermediate_size=64)
        widths = {"embedding_size": 16, "decoder_wide": 48, "decoder_residual": 8}
    return config, widths


def randomize(model, generator):
    """Default init, then moves that make the test meaningful: weight-norm
    gains away from ‖v‖, snake alphas away from 1, norm affines away from 1/0,
    a pitch curve in the voiced range, and a few frames per token. (Unvoiced
    stretches are left to the source case: with the noise off they hold a
    constant excitation whose spectrum has no defined phase.)"""
    with torch.no_grad():
        for name, p in model.named_parameters():
            if name.endswith("weight_g") or ".alpha" in name:
                p.mul_(torch.empty_like(p).uniform_(0.6, 1.4, generator=generator))
            elif name.endswith(("LayerNorm.weight", "layer_norm.weight", ".gamma")):
                p.copy_(torch.empty_like(p).uniform_(0.7, 1.3, generator=generator))
            elif name.endswith(("LayerNorm.bias", "layer_norm.bias", ".beta")):
                p.copy_(torch.empty_like(p).uniform_(-0.2, 0.2, generator=generator))
        model.bert_encoder.weight.mul_(6.0)
        predictor = model.predictor
        predictor.F0_proj.weight.mul_(100.0)
        predictor.F0_proj.bias.fill_(220.0)
        predictor.duration_proj.linear_layer.weight.mul_(25.0)
        predictor.duration_proj.linear_layer.bias.sub_(4.5)


def round_to(tensor, dtype):
    if dtype == "F16":
        return tensor.to(torch.float16).to(torch.float32)
    return tensor


def write_safetensors(path, tensors, dtype):
    header, blobs, offset = {}, [], 0
    for name, t in tensors.items():
        a = t.detach().cpu().numpy().astype(np.float16 if dtype == "F16" else np.float32)
        raw = np.ascontiguousarray(a).tobytes()
        header[name] = {"dtype": dtype, "shape": list(a.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for raw in blobs:
            f.write(raw)


def model_tensors(model):
    tensors = {}
    for component in ("bert", "bert_encoder", "predictor", "text_encoder", "decoder"):
        for name, t in getattr(model, component).state_dict().items():
            tensors[f"{component}.{name}"] = t
    return tensors


def check_against_published_layout(tensors, tsv):
    published = {}
    for line in open(tsv, encoding="utf-8"):
        component, name, shape = line.rstrip("\n").split("\t")
        published[f"{component}.{name}"] = json.loads(shape)
    ours = {k: list(v.shape) for k, v in tensors.items()}
    if ours != published:
        missing = sorted(set(published) - set(ours))[:5]
        extra = sorted(set(ours) - set(published))[:5]
        wrong = [k for k in ours if k in published and ours[k] != published[k]][:5]
        sys.exit(f"layout differs from {tsv}: missing {missing} extra {extra} shape {wrong}")


# Phoneme strings in the model's alphabet, one per reference case.
CASES = [
    {"voice": "af_heart", "phonemes": "həlˈO ðˈɛɹ. hˈW ɑɹ ju?", "speed": 1.0},  # "Hello there. How are you?"
    {"voice": "bf_emma", "phonemes": "ðə kwˈɪk bɹˈWn fˈɒks, ʤˈʌmps!", "speed": 1.25},
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", choices=["small", "real"], default="small")
    parser.add_argument("--dtype", choices=["F16", "F32"], default="F32")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--reference", metavar="DIR")
    parser.add_argument("--check-layout", help="tensor list (tsv) the real size must match")
    args = parser.parse_args()

    torch.manual_seed(args.seed)
    generator = torch.Generator().manual_seed(args.seed)
    config, widths = make_config(args.size)
    model = Kokoro(config, **widths).eval()
    randomize(model, generator)
    with torch.no_grad():
        for p in model.parameters():
            p.copy_(round_to(p, args.dtype))
    tensors = model_tensors(model)
    if args.check_layout:
        check_against_published_layout(tensors, args.check_layout)

    os.makedirs(os.path.join(args.out, "voices"), exist_ok=True)
    with open(os.path.join(args.out, "config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False, indent=1)
    write_safetensors(os.path.join(args.out, "kokoro-v1_0.safetensors"), tensors, args.dtype)
    voices = {}
    for name in sorted({case["voice"] for case in CASES}):
        voices[name] = torch.randn(510, 1, 2 * config["style_dim"], generator=generator) * 0.3
        write_safetensors(os.path.join(args.out, "voices", f"{name}.safetensors"), {"voice": voices[name]}, "F32")

    if args.reference:
        outputs = {}
        for i, case in enumerate(CASES):
            ids = model.ids(case["phonemes"])
            ref_s = voices[case["voice"]][len(case["phonemes"]) - 1]
            result = model.run(ids, ref_s, case["speed"])
            fraction = (result["duration"] - torch.floor(result["duration"]) - 0.5).abs()
            if fraction.min() < 0.005:
                sys.exit(f"case {i}: a duration lies too close to a rounding tie; pick another seed")
            outputs[f"case{i}.ids"] = torch.tensor(ids, dtype=torch.float32)
            for key in ("bert", "frames", "f0", "n", "audio"):
                outputs[f"case{i}.{key}"] = result[key].float()
            if result["f0"].min() <= 10:
                sys.exit(f"case {i}: unvoiced frames; pick another seed")
        source_f0 = torch.tensor([[0.0, 5.0, 80.0, 150.0, 151.0, 9.0, 300.0, 420.0, 12.0, 0.0, 260.0, 190.0]])
        outputs["source.f0"] = source_f0.squeeze(0)
        with torch.no_grad():
            outputs["source.excitation"] = model.decoder.generator.source(source_f0, None).squeeze(0)
        os.makedirs(args.reference, exist_ok=True)
        write_safetensors(os.path.join(args.reference, "reference.safetensors"), outputs, "F32")
        with open(os.path.join(args.reference, "reference.json"), "w", encoding="utf-8") as f:
            json.dump({"cases": CASES}, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
