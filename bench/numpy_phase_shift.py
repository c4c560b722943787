#!/usr/bin/python3
"""The numpy side of bench/whole_run.sh: what a short vectorised Python script
does for one shot record, to compare whole processes with `sorvane --ppm`.

It takes the same steps with the same defaults (DC removal, the zero-phase
one-pole low-pass with decimation, 5 % cosine taper, radix-2 length FFT,
phase-shift stack on sorvane's grid, column scaling, Turbo colours with the
Enhanced curve, a binary PPM) but numpy's own rounding, so its image is close
to sorvane's, not equal to it. Little-endian SEG-2, formats 1, 2, 4 and 5.

usage: numpy_phase_shift.py out.ppm file.sg2
"""
import sys

import numpy as np

TURBO = np.array([[48, 18, 59], [65, 70, 172], [71, 119, 239], [62, 155, 254], [28, 207, 212],
                  [36, 236, 166], [97, 252, 108], [164, 252, 59], [217, 233, 28], [249, 186, 56],
                  [198, 37, 3]], dtype=float)


def keywords(b, start, end):
    found = {}
    while start + 2 <= end:
        n = int.from_bytes(b[start:start + 2], 'little')
        if n < 3 or start + n > end:
            break
        text = b[start + 2:start + n].split(b'\0')[0].decode('latin-1').strip().split(None, 1)
        if text:
            found[text[0]] = text[1] if len(text) > 1 else ''
        start += n
    return found


def position(words, key):
    values = [float(v) for v in words.get(key, '').split()[:3]]
    return np.array((values + [0.0, 0.0, 0.0])[:3]) if values else None


def read_seg2(path):
    b = open(path, 'rb').read()
    u32 = np.frombuffer(b, '<u4', int.from_bytes(b[6:8], 'little'), 32)
    file_words = keywords(b, 32 + int.from_bytes(b[4:6], 'little'), u32[0])
    shot = position(file_words, 'SOURCE_LOCATION')
    dt, traces, offsets = 0.001, [], []
    for i, p in enumerate(int(p) for p in u32):
        x, ns, fmt = int.from_bytes(b[p + 2:p + 4], 'little'), int.from_bytes(b[p + 8:p + 12], 'little'), b[p + 12]
        words = keywords(b, p + 32, p + x)
        kind = {1: '<i2', 2: '<i4', 4: '<f4', 5: '<f8'}[fmt]
        traces.append(np.frombuffer(b, kind, ns, p + x) * float(words.get('DESCALING_FACTOR', 1)))
        receiver = position(words, 'RECEIVER_LOCATION')
        source = position(words, 'SOURCE_LOCATION')
        shot = source if shot is None and source is not None else shot
        source = source if source is not None else (shot if shot is not None else np.zeros(3))
        offsets.append(np.linalg.norm((receiver if receiver is not None else np.array([i, 0.0, 0.0])) - source))
        dt = float(words.get('SAMPLE_INTERVAL', dt))
    dt = float(file_words.get('SAMPLE_INTERVAL', dt))
    g = min(len(t) for t in traces)
    return np.array([t[:g] for t in traces]), np.array(offsets), dt


def dispersion(data, offsets, dt, fmin=5.0, vmin=50.0, vmax=1500.0):
    fmax = min(100.0, 0.45 / dt)
    nf, nv = (110, 130) if len(data) <= 24 else (88, 104) if len(data) <= 48 else (76, 92)
    d = int(min(max((1 / dt) // max(5 * fmax, 1), 1), 32))
    x = data - data.mean(axis=1, keepdims=True)
    if d > 1:
        alpha = min(max(1 - np.exp(-2 * np.pi * 1.25 * fmax * dt), 1e-5), 1.0)
        for order in (range(x.shape[1]), range(x.shape[1]), range(x.shape[1] - 1, -1, -1),
                      range(x.shape[1] - 1, -1, -1)):
            order = list(order)
            y = x[:, order[0]].copy()
            for i in order:
                y += alpha * (x[:, i] - y)
                x[:, i] = y
    x = x[:, ::d]
    m = x.shape[1]
    j, l = np.arange(m), max(m // 20, 1)
    taper = np.where(j < l, 0.5 * (1 - np.cos(np.pi * j / l)),
                     np.where(j >= m - l, 0.5 * (1 - np.cos(np.pi * (m - 1 - j) / l)), 1.0))
    size = 1 << int(np.ceil(np.log2(m))) if m > 1 else 1
    spectra = np.fft.fft(x * taper, size)
    f = fmin + (fmax - fmin) * np.arange(nf) / max(nf - 1, 1)
    v = vmin + (vmax - vmin) * np.arange(nv) / max(nv - 1, 1)
    bins = np.floor(f * size * dt * d + 0.5).astype(int)
    use = (bins >= 1) & (bins < size // 2)
    u = spectra[:, np.clip(bins, 0, size - 1)].T
    u = np.where(np.abs(u) > 1e-30, u / np.maximum(np.abs(u), 1e-300), 0)
    k = (2 * np.pi * f)[:, None, None] / v[None, :, None]
    stack = np.abs(np.einsum('fvt,ft->fv', np.exp(1j * k * offsets[None, None, :]), u))
    count = (u != 0).sum(axis=1)
    grid = np.where(use[:, None] & (count[:, None] > 1), stack / np.maximum(count, 1)[:, None], 0)
    return grid.T  # velocity rows, frequency columns


def write_ppm(path, grid):
    peak = grid.max(axis=0)
    q = np.clip(grid / np.where(peak > 1e-12, peak, 1), 0, 1) ** 0.65
    position = q * 10
    lower = np.minimum(np.floor(position).astype(int), 9)
    t = (position - lower)[..., None]
    rgb = np.clip(TURBO[lower] + (TURBO[lower + 1] - TURBO[lower]) * t, 0, 255).astype(np.uint8)
    with open(path, 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (grid.shape[1], grid.shape[0]) + rgb[::-1].tobytes())


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    write_ppm(sys.argv[1], dispersion(*read_seg2(sys.argv[2])))
