"""The Kokoro network written directly in PyTorch, for generating model
folders with random weights and computing reference outputs.

Module and parameter names follow the published checkpoint so that a
state_dict of these modules is the weight layout the engine loads. Widths
that the published network fixes (the decoder's 1024/512/64 channels) are
parameters here so that a reduced model stays small.
"""
import math

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
from torch.nn.utils import weight_norm

SAMPLE_RATE = 24000


def leaky(x, slope):
    return F.leaky_relu(x, negative_slope=slope)


class StyleNorm(nn.Module):
    """Instance norm over time, then (1 + gamma) * x + beta from the style."""

    def __init__(self, style_dim, channels):
        super().__init__()
        self.fc = nn.Linear(style_dim, 2 * channels)

    def forward(self, x, s):
        gamma, beta = self.fc(s).unsqueeze(-1).chunk(2, dim=1)
        mean = x.mean(dim=2, keepdim=True)
        var = ((x - mean) ** 2).mean(dim=2, keepdim=True)
        return (1 + gamma) * (x - mean) / torch.sqrt(var + 1e-5) + beta


class StyleBlock(nn.Module):
    """Residual block with style norms, optionally doubling the frame rate."""

    def __init__(self, dim_in, dim_out, style_dim, upsample=False):
        super().__init__()
        self.upsample = upsample
        self.conv1 = weight_norm(nn.Conv1d(dim_in, dim_out, 3, 1, 1))
        self.conv2 = weight_norm(nn.Conv1d(dim_out, dim_out, 3, 1, 1))
        self.norm1 = StyleNorm(style_dim, dim_in)
        self.norm2 = StyleNorm(style_dim, dim_out)
        if dim_in != dim_out:
            self.conv1x1 = weight_norm(nn.Conv1d(dim_in, dim_out, 1, 1, 0, bias=False))
        if upsample:
            self.pool = weight_norm(nn.ConvTranspose1d(dim_in, dim_in, 3, stride=2, groups=dim_in,
                                                       padding=1, output_padding=1))

    def forward(self, x, s):
        h = leaky(self.norm1(x, s), 0.2)
        if self.upsample:
            h = self.pool(h)
        h = self.conv2(leaky(self.norm2(self.conv1(h), s), 0.2))
        shortcut = F.interpolate(x, scale_factor=2, mode="nearest") if self.upsample else x
        if hasattr(self, "conv1x1"):
            shortcut = self.conv1x1(shortcut)
        return (h + shortcut) / math.sqrt(2)


class SnakeBlock(nn.Module):
    """Three dilated conv pairs with style norms and snake activations."""

    def __init__(self, channels, kernel, dilations, style_dim):
        super().__init__()
        self.convs1 = nn.ModuleList([weight_norm(nn.Conv1d(channels, channels, kernel, 1, dilation=d,
                                                           padding=d * (kernel - 1) // 2)) for d in dilations])
        self.convs2 = nn.ModuleList([weight_norm(nn.Conv1d(channels, channels, kernel, 1,
                                                           padding=(kernel - 1) // 2)) for _ in dilations])
        self.adain1 = nn.ModuleList([StyleNorm(style_dim, channels) for _ in dilations])
        self.adain2 = nn.ModuleList([StyleNorm(style_dim, channels) for _ in dilations])
        self.alpha1 = nn.ParameterList([nn.Parameter(torch.ones(1, channels, 1)) for _ in dilations])
        self.alpha2 = nn.ParameterList([nn.Parameter(torch.ones(1, channels, 1)) for _ in dilations])

    def forward(self, x, s):
        for c1, c2, n1, n2, a1, a2 in zip(self.convs1, self.convs2, self.adain1, self.adain2,
                                          self.alpha1, self.alpha2):
            h = n1(x, s)
            h = c1(h + torch.sin(a1 * h) ** 2 / a1)
            h = n2(h, s)
            h = c2(h + torch.sin(a2 * h) ** 2 / a2)
            x = x + h
        return x


class HarmonicSource(nn.Module):
    def __init__(self, harmonics):
        super().__init__()
        self.l_linear = nn.Linear(harmonics, 1)


class Generator(nn.Module):
    def __init__(self, style_dim, ist):
        super().__init__()
        rates, kernels = ist["upsample_rates"], ist["upsample_kernel_sizes"]
        ch0 = ist["upsample_initial_channel"]
        n_fft, self.hop = ist["gen_istft_n_fft"], ist["gen_istft_hop_size"]
        self.n_fft = n_fft
        self.scale = int(np.prod(rates)) * self.hop
        self.m_source = HarmonicSource(9)
        self.ups = nn.ModuleList()
        self.resblocks = nn.ModuleList()
        self.noise_convs = nn.ModuleList()
        self.noise_res = nn.ModuleList()
        self.num_kernels = len(ist["resblock_kernel_sizes"])
        for i, (u, k) in enumerate(zip(rates, kernels)):
            cin, cout = ch0 // 2 ** i, ch0 // 2 ** (i + 1)
            self.ups.append(weight_norm(nn.ConvTranspose1d(cin, cout, k, u, padding=(k - u) // 2)))
            for rk, rd in zip(ist["resblock_kernel_sizes"], ist["resblock_dilation_sizes"]):
                self.resblocks.append(SnakeBlock(cout, rk, rd, style_dim))
            if i + 1 < len(rates):
                stride = int(np.prod(rates[i + 1:]))
                self.noise_convs.append(nn.Conv1d(n_fft + 2, cout, stride * 2, stride, (stride + 1) // 2))
                self.noise_res.append(SnakeBlock(cout, 7, [1, 3, 5], style_dim))
            else:
                self.noise_convs.append(nn.Conv1d(n_fft + 2, cout, 1))
                self.noise_res.append(SnakeBlock(cout, 11, [1, 3, 5], style_dim))
        self.conv_post = weight_norm(nn.Conv1d(cout, n_fft + 2, 7, 1, padding=3))
        self.window = torch.hann_window(n_fft, periodic=True)

    def source(self, f0, noise):
        """f0 [1, frames] -> excitation [1, samples]; noise [samples, 9] or None.

        Computed in float64: the running phase reaches about 1e4 radians, where
        float32 steps are about 1e-3 rad, and the short-time spectrum of the
        excitation passes on phases of bins whose magnitude is below that
        error. float64 gives the excitation to float32 accuracy."""
        f0 = f0.double().repeat_interleave(self.scale, dim=1)  # nearest upsampling
        harmonics = f0.unsqueeze(-1) * torch.arange(1, 10, dtype=torch.float64)  # [1, L, 9]
        rad = (harmonics / SAMPLE_RATE) % 1
        rad = F.interpolate(rad.transpose(1, 2), scale_factor=1 / self.scale, mode="linear").transpose(1, 2)
        phase = torch.cumsum(rad, dim=1) * 2 * math.pi
        phase = F.interpolate(phase.transpose(1, 2) * self.scale, scale_factor=self.scale,
                              mode="linear").transpose(1, 2)
        uv = (f0 > 10).double().unsqueeze(-1)
        sines = torch.sin(phase) * 0.1 * uv
        if noise is not None:
            amp = uv * 0.003 + (1 - uv) * 0.1 / 3
            sines = sines + amp * noise.double().unsqueeze(0)
        linear = self.m_source.l_linear
        merged = sines @ linear.weight.double().t() + linear.bias.double()
        return torch.tanh(merged).squeeze(-1).float()

    def spectrum(self, signal):
        """Magnitude and phase in float64 with an exact window. Parts below
        1e-12 are rounding residue of an exact zero (a constant stretch of the
        excitation, or a frame mirrored by the padding) and are set to zero,
        so that their phase is the defined one (0, or pi for a negative real
        value) rather than the sign of the residue."""
        window = torch.hann_window(self.n_fft, periodic=True, dtype=torch.float64)
        spec = torch.stft(signal.double(), self.n_fft, self.hop, self.n_fft, window=window,
                          center=True, pad_mode="reflect", return_complex=True)
        re, im = spec.real.clone(), spec.imag.clone()
        re[re.abs() < 1e-12] = 0
        im[im.abs() < 1e-12] = 0
        return torch.sqrt(re * re + im * im), torch.atan2(im, re)

    def forward(self, x, s, f0, noise):
        har = torch.cat(self.spectrum(self.source(f0, noise)), dim=1).float()
        for i, up in enumerate(self.ups):
            x = up(leaky(x, 0.1))
            if i == len(self.ups) - 1:
                x = F.pad(x, (1, 0), mode="reflect")
            x = x + self.noise_res[i](self.noise_convs[i](har), s)
            x = sum(self.resblocks[i * self.num_kernels + j](x, s) for j in range(self.num_kernels))
            x = x / self.num_kernels
        x = self.conv_post(leaky(x, 0.01))
        bins = self.n_fft // 2 + 1
        spec = torch.exp(x[:, :bins]) * torch.exp(1j * torch.sin(x[:, bins:]))
        return torch.istft(spec, self.n_fft, self.hop, self.n_fft, window=self.window, center=True)


class Decoder(nn.Module):
    def __init__(self, hidden, style_dim, ist, wide, residual):
        super().__init__()
        last = ist["upsample_initial_channel"]
        self.F0_conv = weight_norm(nn.Conv1d(1, 1, 3, 2, 1))
        self.N_conv = weight_norm(nn.Conv1d(1, 1, 3, 2, 1))
        self.asr_res = nn.Sequential(weight_norm(nn.Conv1d(hidden, residual, 1)))
        self.encode = StyleBlock(hidden + 2, wide, style_dim)
        join = wide + 2 + residual
        self.decode = nn.ModuleList([StyleBlock(join, wide, style_dim) for _ in range(3)] +
                                    [StyleBlock(join, last, style_dim, upsample=True)])
        self.generator = Generator(style_dim, ist)

    def forward(self, asr, f0, n, s, noise):
        f0_down = self.F0_conv(f0.unsqueeze(1))
        n_down = self.N_conv(n.unsqueeze(1))
        x = self.encode(torch.cat([asr, f0_down, n_down], dim=1), s)
        res = self.asr_res(asr)
        for block in self.decode:
            x = block(torch.cat([x, res, f0_down, n_down], dim=1), s)
        return self.generator(x, s, f0, noise)


class ChannelNorm(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.gamma = nn.Parameter(torch.ones(channels))
        self.beta = nn.Parameter(torch.zeros(channels))

    def forward(self, x):  # x [1, C, T]
        return F.layer_norm(x.transpose(1, 2), (x.shape[1],), self.gamma, self.beta, 1e-5).transpose(1, 2)


class TextEncoder(nn.Module):
    def __init__(self, n_token, channels, kernel, depth):
        super().__init__()
        self.embedding = nn.Embedding(n_token, channels)
        self.cnn = nn.ModuleList([nn.Sequential(weight_norm(nn.Conv1d(channels, channels, kernel,
                                                                      padding=(kernel - 1) // 2)),
                                                ChannelNorm(channels)) for _ in range(depth)])
        self.lstm = nn.LSTM(channels, channels // 2, 1, batch_first=True, bidirectional=True)

    def forward(self, ids):
        x = self.embedding(ids).transpose(1, 2)
        for conv, norm in self.cnn:
            x = leaky(norm(conv(x)), 0.2)
        return self.lstm(x.transpose(1, 2))[0].transpose(1, 2)  # [1, C, T]


class StyleLayerNorm(nn.Module):
    def __init__(self, style_dim, channels):
        super().__init__()
        self.fc = nn.Linear(style_dim, 2 * channels)

    def forward(self, x, s):  # x [1, T, C]
        gamma, beta = self.fc(s).unsqueeze(1).chunk(2, dim=-1)
        return (1 + gamma) * F.layer_norm(x, (x.shape[-1],), eps=1e-5) + beta


class DurationEncoder(nn.Module):
    def __init__(self, style_dim, hidden, depth):
        super().__init__()
        self.lstms = nn.ModuleList()
        for _ in range(depth):
            self.lstms.append(nn.LSTM(hidden + style_dim, hidden // 2, 1, batch_first=True, bidirectional=True))
            self.lstms.append(StyleLayerNorm(style_dim, hidden))

    def forward(self, d_en, s):  # d_en [1, H, T] -> [1, T, H + S]
        style = s.unsqueeze(1).expand(1, d_en.shape[2], s.shape[1])
        x = torch.cat([d_en.transpose(1, 2), style], dim=-1)
        for block in self.lstms:
            if isinstance(block, nn.LSTM):
                x = block(x)[0]
            else:
                x = torch.cat([block(x, s), style], dim=-1)
        return x


class Predictor(nn.Module):
    def __init__(self, style_dim, hidden, depth, max_dur):
        super().__init__()
        self.text_encoder = DurationEncoder(style_dim, hidden, depth)
        self.lstm = nn.LSTM(hidden + style_dim, hidden // 2, 1, batch_first=True, bidirectional=True)
        self.duration_proj = nn.Module()
        self.duration_proj.linear_layer = nn.Linear(hidden, max_dur)
        self.shared = nn.LSTM(hidden + style_dim, hidden // 2, 1, batch_first=True, bidirectional=True)
        half = hidden // 2
        for name in ("F0", "N"):
            setattr(self, name, nn.ModuleList([StyleBlock(hidden, hidden, style_dim),
                                               StyleBlock(hidden, half, style_dim, upsample=True),
                                               StyleBlock(half, half, style_dim)]))
        self.F0_proj = nn.Conv1d(half, 1, 1)
        self.N_proj = nn.Conv1d(half, 1, 1)

    def curves(self, en, s):  # en [1, H + S, F]
        x = self.shared(en.transpose(1, 2))[0].transpose(1, 2)
        f0, n = x, x
        for block in self.F0:
            f0 = block(f0, s)
        for block in self.N:
            n = block(n, s)
        return self.F0_proj(f0).squeeze(1), self.N_proj(n).squeeze(1)


class Albert(nn.Module):
    """ALBERT encoder with one shared layer, post-norm, gelu (tanh form)."""

    def __init__(self, n_token, plbert, embedding_size):
        super().__init__()
        hidden, self.heads = plbert["hidden_size"], plbert["num_attention_heads"]
        self.layers = plbert["num_hidden_layers"]
        self.embeddings = nn.Module()
        self.embeddings.word_embeddings = nn.Embedding(n_token, embedding_size)
        self.embeddings.position_embeddings = nn.Embedding(plbert["max_position_embeddings"], embedding_size)
        self.embeddings.token_type_embeddings = nn.Embedding(2, embedding_size)
        self.embeddings.LayerNorm = nn.LayerNorm(embedding_size, eps=1e-12)
        self.encoder = nn.Module()
        self.encoder.embedding_hidden_mapping_in = nn.Linear(embedding_size, hidden)
        layer = nn.Module()
        layer.attention = nn.Module()
        for name in ("query", "key", "value", "dense"):
            setattr(layer.attention, name, nn.Linear(hidden, hidden))
        layer.attention.LayerNorm = nn.LayerNorm(hidden, eps=1e-12)
        layer.ffn = nn.Linear(hidden, plbert["intermediate_size"])
        layer.ffn_output = nn.Linear(plbert["intermediate_size"], hidden)
        layer.full_layer_layer_norm = nn.LayerNorm(hidden, eps=1e-12)
        group = nn.Module()
        group.albert_layers = nn.ModuleList([layer])
        self.encoder.albert_layer_groups = nn.ModuleList([group])
        self.pooler = nn.Linear(hidden, hidden)

    def forward(self, ids):  # ids [1, T] -> [1, T, hidden]
        e = self.embeddings
        positions = torch.arange(ids.shape[1]).unsqueeze(0)
        x = e.word_embeddings(ids) + e.position_embeddings(positions) + e.token_type_embeddings(torch.zeros_like(ids))
        x = self.encoder.embedding_hidden_mapping_in(e.LayerNorm(x))
        layer = self.encoder.albert_layer_groups[0].albert_layers[0]
        a = layer.attention
        t, hidden = x.shape[1], x.shape[2]
        dh = hidden // self.heads
        for _ in range(self.layers):
            def split(v):
                return v.view(1, t, self.heads, dh).transpose(1, 2)
            q, k, v = split(a.query(x)), split(a.key(x)), split(a.value(x))
            weights = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(dh), dim=-1)
            context = (weights @ v).transpose(1, 2).reshape(1, t, hidden)
            x = a.LayerNorm(x + a.dense(context))
            h = layer.ffn(x)
            h = 0.5 * h * (1 + torch.tanh(math.sqrt(2 / math.pi) * (h + 0.044715 * h ** 3)))
            x = layer.full_layer_layer_norm(x + layer.ffn_output(h))
        return x


class Kokoro(nn.Module):
    def __init__(self, config, embedding_size=128, decoder_wide=1024, decoder_residual=64):
        super().__init__()
        hidden, style = config["hidden_dim"], config["style_dim"]
        self.style_dim = style
        self.vocab = config["vocab"]
        self.bert = Albert(config["n_token"], config["plbert"], embedding_size)
        self.bert_encoder = nn.Linear(config["plbert"]["hidden_size"], hidden)
        self.predictor = Predictor(style, hidden, config["n_layer"], config["max_dur"])
        self.text_encoder = TextEncoder(config["n_token"], hidden, config["text_encoder_kernel_size"],
                                        config["n_layer"])
        self.decoder = Decoder(hidden, style, config["istftnet"], decoder_wide, decoder_residual)

    def ids(self, phonemes):
        return [0] + [self.vocab[c] for c in phonemes if c in self.vocab] + [0]

    @torch.no_grad()
    def predict(self, ids, ref_s, speed=1.0):
        """ALBERT, durations and the pitch and energy curves."""
        ids = torch.tensor([ids])
        s_pred = ref_s[:, self.style_dim:]
        bert = self.bert(ids)
        d_en = self.bert_encoder(bert).transpose(1, 2)
        d = self.predictor.text_encoder(d_en, s_pred)
        logits = self.predictor.duration_proj.linear_layer(self.predictor.lstm(d)[0])
        duration = torch.sigmoid(logits).sum(dim=-1).squeeze(0) / speed
        frames = torch.round(duration).clamp(min=1).long()
        aln = self.alignment(frames)
        f0, n = self.predictor.curves(d.transpose(1, 2) @ aln.unsqueeze(0), s_pred)
        return {"bert": bert.squeeze(0), "duration": duration, "frames": frames, "f0": f0.squeeze(0), "n": n.squeeze(0)}

    @staticmethod
    def alignment(frames):
        """[tokens, sum(frames)]: token i covers frames[i] frames."""
        index = torch.repeat_interleave(torch.arange(frames.shape[0]), frames)
        aln = torch.zeros(frames.shape[0], index.shape[0])
        aln[index, torch.arange(index.shape[0])] = 1
        return aln

    @torch.no_grad()
    def render(self, ids, frames, f0, n, ref_s, noise=None):
        """The samples for the tokens spread over frames, from the curves."""
        aln = self.alignment(frames).unsqueeze(0)
        asr = self.text_encoder(torch.tensor([ids])) @ aln
        return self.decoder(asr, f0.unsqueeze(0), n.unsqueeze(0), ref_s[:, :self.style_dim], noise).squeeze(0)

    def run(self, ids, ref_s, speed=1.0, noise=None):
        """Everything a reference comparison needs, stage by stage."""
        result = self.predict(ids, ref_s, speed)
        result["audio"] = self.render(ids, result["frames"], result["f0"], result["n"], ref_s, noise)
        return result
