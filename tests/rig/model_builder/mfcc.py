"""Kaldi-compatible MFCC features in plain Python.

The recognizer computes its own features from conf/mfcc.conf at run time; the templates must be
computed the same way or they will not match. `MfccConfig.conf_lines()` is written into the model
so both sides share one set of options.
"""

import cmath
import math
import random
from dataclasses import dataclass


@dataclass(frozen=True)
class MfccConfig:
    sample_rate: int = 16000
    frame_length_ms: float = 25.0
    frame_shift_ms: float = 10.0
    preemphasis: float = 0.97
    dither: float = 1.0
    num_mel_bins: int = 23
    num_ceps: int = 13
    low_freq: float = 20.0
    cepstral_lifter: float = 22.0

    @property
    def frame_length(self):
        return int(self.sample_rate * self.frame_length_ms / 1000)

    @property
    def frame_shift(self):
        return int(self.sample_rate * self.frame_shift_ms / 1000)

    @property
    def fft_size(self):
        n = 1
        while n < self.frame_length:
            n *= 2
        return n

    def conf_lines(self):
        return [
            "--sample-frequency=%d" % self.sample_rate,
            "--frame-length=%g" % self.frame_length_ms,
            "--frame-shift=%g" % self.frame_shift_ms,
            "--preemphasis-coefficient=%g" % self.preemphasis,
            "--window-type=povey",
            "--remove-dc-offset=true",
            "--round-to-power-of-two=true",
            "--snip-edges=true",
            "--dither=%g" % self.dither,
            "--num-mel-bins=%d" % self.num_mel_bins,
            "--num-ceps=%d" % self.num_ceps,
            "--low-freq=%g" % self.low_freq,
            "--high-freq=0",
            "--cepstral-lifter=%g" % self.cepstral_lifter,
            "--use-energy=false",
        ]


def _mel(hz):
    return 1127.0 * math.log(1.0 + hz / 700.0)


class MfccExtractor:
    """Frames a 16-bit waveform (values in sample units, as the recognizer sees them) into MFCCs."""

    def __init__(self, config=MfccConfig(), seed=20240611):
        self.cfg = config
        self.rng = random.Random(seed)
        n = config.frame_length
        # Kaldi's "povey" window: a Hann window raised to the power 0.85.
        self.window = [(0.5 - 0.5 * math.cos(2.0 * math.pi * i / (n - 1))) ** 0.85
                       for i in range(n)]
        self._build_fft_tables(config.fft_size)
        self._build_mel_banks()
        bins, ceps = config.num_mel_bins, config.num_ceps
        self.dct = []
        for k in range(ceps):
            scale = math.sqrt((1.0 if k == 0 else 2.0) / bins)
            self.dct.append([scale * math.cos(math.pi / bins * (j + 0.5) * k) for j in range(bins)])
        q = config.cepstral_lifter
        self.lifter = [1.0 + 0.5 * q * math.sin(math.pi * k / q) for k in range(ceps)]

    # --- real FFT through one complex FFT of half the size --------------------------------------

    def _build_fft_tables(self, n):
        half = n // 2
        self.half = half
        bits = half.bit_length() - 1
        self.bitrev = [int(format(i, "0%db" % bits)[::-1], 2) for i in range(half)]
        self.twiddle = [cmath.exp(-2j * math.pi * k / half) for k in range(half // 2)]
        self.unpack = [cmath.exp(-2j * math.pi * k / n) for k in range(half + 1)]

    def _complex_fft(self, a):
        n = self.half
        a = [a[i] for i in self.bitrev]
        size = 2
        while size <= n:
            step = n // size
            mid = size // 2
            for start in range(0, n, size):
                for k in range(mid):
                    t = self.twiddle[k * step] * a[start + k + mid]
                    u = a[start + k]
                    a[start + k] = u + t
                    a[start + k + mid] = u - t
            size *= 2
        return a

    def _power_spectrum(self, frame):
        """|X_k|^2 for k = 0 .. n/2 of a real frame of length n (zero padded)."""
        n = self.half
        z = self._complex_fft([complex(frame[2 * i], frame[2 * i + 1]) for i in range(n)])
        power = []
        for k in range(n + 1):
            zk = z[k % n]
            zc = z[(n - k) % n].conjugate()
            even = 0.5 * (zk + zc)
            odd = -0.5j * (zk - zc)
            x = even + self.unpack[k] * odd
            power.append(x.real * x.real + x.imag * x.imag)
        return power

    # --- mel filter bank -------------------------------------------------------------------------

    def _build_mel_banks(self):
        cfg = self.cfg
        lo, hi = _mel(cfg.low_freq), _mel(cfg.sample_rate / 2.0)
        delta = (hi - lo) / (cfg.num_mel_bins + 1)
        bin_width = cfg.sample_rate / cfg.fft_size
        self.banks = []
        for b in range(cfg.num_mel_bins):
            left, centre, right = lo + b * delta, lo + (b + 1) * delta, lo + (b + 2) * delta
            weights = []
            for i in range(cfg.fft_size // 2):
                m = _mel(bin_width * i)
                if left < m < right:
                    if m <= centre:
                        w = (m - left) / (centre - left)
                    else:
                        w = (right - m) / (right - centre)
                    weights.append((i, w))
            self.banks.append(weights)

    # --- whole waveform --------------------------------------------------------------------------

    def frames(self, samples):
        cfg = self.cfg
        length, shift = cfg.frame_length, cfg.frame_shift
        if len(samples) < length:
            return []
        # The recognizer dithers every frame; digital silence in a recording must look the same.
        noisy = [s + self.rng.gauss(0.0, cfg.dither) for s in samples]
        pad = [0.0] * (cfg.fft_size - length)
        floor = 1.1920929e-07  # float epsilon, the log floor the recognizer uses
        out = []
        for f in range(1 + (len(noisy) - length) // shift):
            x = noisy[f * shift:f * shift + length]
            mean = sum(x) / length
            x = [v - mean for v in x]
            x = [x[0] * (1.0 - cfg.preemphasis)] + [x[i] - cfg.preemphasis * x[i - 1]
                                                     for i in range(1, length)]
            power = self._power_spectrum([x[i] * self.window[i] for i in range(length)] + pad)
            logmel = [math.log(max(sum(power[i] * w for i, w in bank), floor))
                      for bank in self.banks]
            out.append([self.lifter[k] * sum(c * e for c, e in zip(self.dct[k], logmel))
                        for k in range(cfg.num_ceps)])
        return out
