#!/usr/bin/env python3
"""A minute of speech per codec type: the zuvavud package against zvcodec.

    PYTHONPATH=build/release/python python3 bench/python_vs_zvcodec.py build/release/tools/zvcodec/zvcodec

Prints, per type, the best of five runs in ms: encode_raw and decode_raw of
the whole minute, a loop of Encoder.encode / Decoder.decode over its
320-sample frames, and zvcodec encode --raw / decode --raw on the same minute
(a process each, WAV in or out)."""

import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

import numpy as np

import zuvavud

ROOT = Path(__file__).resolve().parents[1]


def best(call, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1000 * min(times)


def main():
    zvcodec = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/release/tools/zvcodec/zvcodec")
    with wave.open(str(ROOT / "tools/zvtalk/sample.wav")) as w:
        sample = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)
    minute = np.resize(sample, 60 * 8000)
    work = Path(tempfile.mkdtemp())
    wav = work / "minute.wav"
    with wave.open(str(wav), "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000)
        w.writeframes(minute.tobytes())
    print(f"{'type':14} {'encode_raw':>10} {'decode_raw':>10} {'Encoder':>8} {'Decoder':>8} "
          f"{'zvcodec enc':>11} {'zvcodec dec':>11}   (ms per minute of speech)")
    for info in zuvavud.types():
        n = 321 if info.name == "adpcm-ima" else 320
        payload = zuvavud.encode_raw(minute, info.name, frame_samples=n)
        frames = [zuvavud.Encoder(info.name).encode(minute[i : i + n]) for i in range(0, len(minute) - n + 1, n)]
        raw = work / "minute.raw"
        raw.write_bytes(payload)

        def encoder_loop():
            enc = zuvavud.Encoder(info.name)
            for i in range(0, len(minute) - n + 1, n):
                enc.encode(minute[i : i + n])

        def decoder_loop():
            dec = zuvavud.Decoder(info.name)
            for f in frames:
                try:
                    dec.decode(f)
                except zuvavud.VoiceError:
                    pass

        def tool(*args):
            subprocess.run([zvcodec, *args], check=True, capture_output=True)

        row = [
            best(lambda: zuvavud.encode_raw(minute, info.name, frame_samples=n)),
            best(lambda: zuvavud.decode_raw(payload, info.name, frame_samples=n)),
            best(encoder_loop),
            best(decoder_loop),
            best(lambda: tool("encode", "--raw", "--type", info.name, "--samples", str(n), str(wav), str(work / "o.raw"))),
            best(lambda: tool("decode", "--raw", "--type", info.name, "--samples", str(n), str(raw), str(work / "o.wav"))),
        ]
        print(f"{info.name:14} " + " ".join(f"{v:10.2f}" if i < 2 else f"{v:8.2f}" if i < 4 else f"{v:11.2f}"
                                           for i, v in enumerate(row)))


def threads():
    """G.726-32 encode of a minute per thread, 1 to 4 threads each with its own
    Encoder: the GIL is released around coding, so the wall time stays flat."""
    import threading

    with wave.open(str(ROOT / "tools/zvtalk/sample.wav")) as w:
        sample = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)
    minute = np.resize(sample, 60 * 8000)

    def frames():
        enc = zuvavud.Encoder("g726-32")
        for i in range(0, len(minute) - 320 + 1, 320):
            enc.encode(minute[i : i + 320])

    def whole():
        zuvavud.encode_raw(minute, "g726-32")

    for name, work in (("Encoder.encode per 320-sample frame", frames), ("encode_raw of the minute", whole)):
        for count in (1, 2, 4):
            def run():
                pool = [threading.Thread(target=work) for _ in range(count)]
                for t in pool:
                    t.start()
                for t in pool:
                    t.join()

            print(f"{name}, {count} thread(s), a minute of G.726-32 each: {best(run, 3):.1f} ms")


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", UserWarning)
    main()
    threads()
